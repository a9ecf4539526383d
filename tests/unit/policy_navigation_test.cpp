// Navigation and new-window decisions of window `main`, and the URL tests they rest on.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "shell/policy/policy.h"
#include "url/url.h"

namespace dulvo::policy {
namespace {

constexpr std::string_view kHome = "https://dash.dulvo.example";
constexpr AppLocalOrigin kAppLocal{"dulvo", "localhost"};
constexpr std::string_view kCallback =
    "redirect_uri=https%3A%2F%2Fdash.dulvo.example%2Fapi%2Fauth%2Fcallback%2Fgoogle";

url::Url parsed(std::string_view text) {
  Result<url::Url> result = url::parse(text);
  EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? *result : url::Url{};
}

std::string with_query(std::string_view base, std::string_view query) {
  return std::string(base) + "?" + std::string(query);
}

// ---- is_same_origin ----

struct OriginCase {
  std::string_view a;
  std::string_view b;
  bool same;
};

TEST(IsSameOrigin, ComparesTupleOriginsAndNeverMatchesOpaqueOnes) {
  const OriginCase cases[] = {
      {"https://dash.dulvo.example", "https://dash.dulvo.example/any/path?q=1#f", true},
      {"https://dash.dulvo.example", "https://dash.dulvo.example:443/x", true},
      {"https://dash.dulvo.example", "https://DASH.Dulvo.EXAMPLE/x", true},
      {"https://dash.dulvo.example", "https://dash.dulvo.example:8443/", false},
      {"https://dash.dulvo.example", "http://dash.dulvo.example/", false},
      {"https://dash.dulvo.example", "https://sub.dash.dulvo.example/", false},
      {"https://dash.dulvo.example", "wss://dash.dulvo.example/", false},
      // International names compare in their ASCII form.
      {"https://bücher.example/a", "https://xn--bcher-kva.example/b", true},
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/", true},
      {"http://dash.dulvo.example", "http://dash.dulvo.example:80/", true},
      {"ws://dash.dulvo.example", "ws://dash.dulvo.example:80/", true},
      {"ftp://files.example/a", "ftp://files.example:21/b", true},
      // A blob URL carries the origin of the URL in its path, for http(s) only.
      {"https://dash.dulvo.example", "blob:https://dash.dulvo.example/5c1f", true},
      {"https://dash.dulvo.example", "blob:https://other.example/5c1f", false},
      {"ftp://files.example/", "blob:ftp://files.example/5c1f", false},
      {"file:///tmp/a", "blob:file:///tmp/a", false},
      // Opaque origins equal nothing, not even an identical URL.
      {"data:text/plain,same", "data:text/plain,same", false},
      {"about:blank", "about:blank", false},
      {"file:///tmp/a", "file:///tmp/a", false},
      {"dulvo://localhost/index.html", "dulvo://localhost/index.html", false},
      {"javascript:void(0)", "javascript:void(0)", false},
  };
  for (const auto& c : cases) {
    const url::Url a = parsed(c.a);
    const url::Url b = parsed(c.b);
    EXPECT_EQ(is_same_origin(a, b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(is_same_origin(b, a), c.same) << c.b << " vs " << c.a << " (reversed)";
  }
}

// ---- is_external_scheme ----

TEST(IsExternalScheme, AcceptsExactlyTheSystemHandlerSchemes) {
  const std::pair<std::string_view, bool> cases[] = {
      {"tel:+15551234", true},
      {"http://other.example/", true},
      {"https://other.example/", true},
      {"mailto:team@dulvo.example", true},
      {"whatsapp://send?phone=15551234", true},
      // The parser lower-cases the scheme, so any letter case counts.
      {"MAILTO:team@dulvo.example", true},
      {"WhatsApp://send", true},
      {"HTTPS://other.example/", true},
      {"ftp://files.example/", false},
      {"sms:+15551234", false},
      {"file:///etc/passwd", false},
      {"telnet://host.example", false},
      {"mailtox:team@dulvo.example", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"blob:https://other.example/5c1f", false},
      {"dulvo://localhost/", false},
  };
  for (const auto& [text, external] : cases) EXPECT_EQ(is_external_scheme(parsed(text)), external) << text;
  EXPECT_FALSE(is_external_scheme(url::Url{})) << "empty scheme";
}

// ---- is_google_signin_redirect ----

TEST(IsGoogleSigninRedirect, MatchesADecodedRedirectUriEndingInTheCallbackPath) {
  constexpr std::string_view google = "https://accounts.google.com/o/oauth2/v2/auth";
  const std::pair<std::string, bool> cases[] = {
      {with_query(google, kCallback), true},
      {with_query(google, "client_id=abc&redirect_uri=https://dash.dulvo.example/api/auth/callback/google"),
       true},
      {with_query(google, "redirect_uri=/api/auth/callback/google"), true},  // the suffix alone
      {with_query(google, "redirect_uri=api/auth/callback/google"), false},  // one byte short
      // The key is decoded before it is compared.
      {with_query(google, "redirect%5Furi=https://d/api/auth/callback/google"), true},
      // Something after the suffix: a slash, a query, an encoded fragment, a "+" (a space).
      {with_query(google, "redirect_uri=https://d/api/auth/callback/google/"), false},
      {with_query(google, "redirect_uri=https://d/api/auth/callback/google?x=1"), false},
      {with_query(google, "redirect_uri=https%3A%2F%2Fd%2Fapi%2Fauth%2Fcallback%2Fgoogle%23top"), false},
      {with_query(google, "redirect_uri=https://d/api/auth/callback/google+"), false},
      // The page's own fragment is not part of the value.
      {with_query(google, "redirect_uri=https://d/api/auth/callback/google#top"), true},
      // Letter case matters in the value and in the key.
      {with_query(google, "redirect_uri=https://d/api/auth/callback/Google"), false},
      {with_query(google, "redirect_uri=https://d/API/AUTH/CALLBACK/GOOGLE"), false},
      {with_query(google, "Redirect_Uri=https://d/api/auth/callback/google"), false},
      {with_query(google, "redirect_uri%20=https://d/api/auth/callback/google"), false},
      // Every redirect_uri pair counts, not only the first.
      {with_query(google, "redirect_uri=https://d/home&redirect_uri=https://d/api/auth/callback/google"),
       true},
      {with_query(google, "redirect_uri=https://d/api/auth/callback/google&redirect_uri=https://d/home"),
       true},
      {with_query(google, "redirect_uri=https://d/api/auth/callback/google/&redirect_uri=https://d/"), false},
      // Another key holding the callback is not a redirect_uri.
      {with_query(google, "return_to=https://d/api/auth/callback/google"), false},
      {std::string(google), false},
      {std::string(google) + "?", false},
      {std::string(google) + "#redirect_uri=https://d/api/auth/callback/google", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(is_google_signin_redirect(parsed(text)), expected) << text;
}

// ---- decide_navigation ----

struct NavigationCase {
  std::string url;
  NavigationAction action;
  std::string external = {};  // the text handed to the system's handler
};

class DecideNavigation : public ::testing::Test {
 protected:
  void check(const NavigationCase& c) const {
    const NavigationDecision decision = decide_navigation(home_, parsed(c.url), kAppLocal);
    EXPECT_EQ(decision.action, c.action) << c.url;
    EXPECT_EQ(decision.url_text, c.external) << c.url;
    EXPECT_EQ(decision.loads(), c.action == NavigationAction::allow) << c.url;
  }

  const url::Url home_ = parsed(kHome);
};

TEST_F(DecideNavigation, LoadsTheAppLocalOriginUnderItsSchemeOrItsHost) {
  using enum NavigationAction;
  const NavigationCase cases[] = {
      {"dulvo://localhost/index.html", allow},
      {"DULVO://localhost/logo.png", allow},
      {"dulvo://elsewhere/x", allow},
      {"http://localhost:8080/x", allow},
      {"https://LOCALHOST/", allow},
      {"custom://localhost/", allow},
      // A file URL drops the host "localhost": it is a plain file and stays refused.
      {"file://localhost/etc/passwd", cancel},
      {"file:///etc/passwd", cancel},
      {"http://localhost.evil.example/", open_external, "http://localhost.evil.example/"},
  };
  for (const auto& c : cases) check(c);

  // A window shell without an app-local host name must not admit every hostless URL.
  const AppLocalOrigin scheme_only{"dulvo", ""};
  EXPECT_EQ(decide_navigation(home_, parsed("file:///etc/passwd"), scheme_only).action, cancel);
  EXPECT_EQ(decide_navigation(home_, parsed("dulvo://localhost/"), scheme_only).action, allow);
}

TEST_F(DecideNavigation, LoadsTheDashboardOriginAndSendsItsLookalikesToTheBrowser) {
  using enum NavigationAction;
  const NavigationCase cases[] = {
      {"https://dash.dulvo.example/", allow},
      {"https://dash.dulvo.example/projects/42?tab=files#top", allow},
      {"https://dash.dulvo.example:443/login", allow},
      {"https://DASH.dulvo.example/v1/", allow},
      {"http://dash.dulvo.example/", open_external, "http://dash.dulvo.example/"},
      {"https://dash.dulvo.example:8443/x", open_external, "https://dash.dulvo.example:8443/x"},
      {"https://sub.dash.dulvo.example/", open_external, "https://sub.dash.dulvo.example/"},
      // The system's handler gets the normalised serialization, not the text as written.
      {"HTTPS://Other.EXAMPLE:443/a/../b?q#f", open_external, "https://other.example/b?q#f"},
      {"https://bücher.example/", open_external, "https://xn--bcher-kva.example/"},
      {"ws://dash.dulvo.example/", cancel},
      {"wss://dash.dulvo.example/", cancel},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(DecideNavigation, LoadsDataBlobAndAboutInPlace) {
  using enum NavigationAction;
  const NavigationCase cases[] = {
      {"about:blank", allow},
      {"about:srcdoc", allow},
      {"data:text/html,<p>hi</p>", allow},
      {"data:image/png;base64,iVBORw0KGgo=", allow},
      {"blob:https://dash.dulvo.example/5c1f", allow},
      {"blob:https://other.example/5c1f", allow},
      {"blob:null/5c1f", allow},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(DecideNavigation, DivertsOnlyTheDashboardsGoogleSigninToTheDesktopSignin) {
  using enum NavigationAction;
  const NavigationCase cases[] = {
      {with_query("https://accounts.google.com/o/oauth2/v2/auth", kCallback), start_signin},
      {with_query("https://ACCOUNTS.Google.COM/o/oauth2/v2/auth", kCallback), start_signin},
      {with_query("https://accounts.google.co.uk/signin", kCallback), start_signin},
      {with_query("https://accounts.google.com:443/x", kCallback), start_signin},
      // Google's own pages for anything else load in window `main`.
      {"https://accounts.google.com/", allow},
      {"https://accounts.google.com/signin?redirect_uri=https://other.example/cb", allow},
      // The same page over http goes to the browser and starts nothing.
      {with_query("http://accounts.google.com/x", kCallback), open_external,
       with_query("http://accounts.google.com/x", kCallback)},
      // Look-alikes anyone can register are outside addresses, sign-in redirect or not.
      {with_query("https://accounts.google.evil.example/x", kCallback), open_external,
       with_query("https://accounts.google.evil.example/x", kCallback)},
      {"https://accounts.google.com.evil.example/signin", open_external,
       "https://accounts.google.com.evil.example/signin"},
      // The host must begin with all 16 bytes "accounts.google.".
      {"https://accounts.google/x?redirect_uri=/api/auth/callback/google", open_external,
       "https://accounts.google/x?redirect_uri=/api/auth/callback/google"},
      {"https://accounts.googlex.com/x?redirect_uri=/api/auth/callback/google", open_external,
       "https://accounts.googlex.com/x?redirect_uri=/api/auth/callback/google"},
      {"https://xaccounts.google.com/x?redirect_uri=/api/auth/callback/google", open_external,
       "https://xaccounts.google.com/x?redirect_uri=/api/auth/callback/google"},
      {"https://evil.example/accounts.google.com?redirect_uri=/api/auth/callback/google", open_external,
       "https://evil.example/accounts.google.com?redirect_uri=/api/auth/callback/google"},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(DecideNavigation, HandsSystemSchemesOutAndRefusesEverythingElse) {
  using enum NavigationAction;
  const NavigationCase cases[] = {
      {"mailto:team@dulvo.example?subject=Hi", open_external, "mailto:team@dulvo.example?subject=Hi"},
      {"MAILTO:team@dulvo.example", open_external, "mailto:team@dulvo.example"},
      {"tel:+1-555-1234", open_external, "tel:+1-555-1234"},
      {"whatsapp://send?phone=15551234", open_external, "whatsapp://send?phone=15551234"},
      {"https://other.example/page", open_external, "https://other.example/page"},
      {"javascript:alert(1)", cancel},
      {"file:///home/user/secret.txt", cancel},
      {"ftp://files.example/a.zip", cancel},
      {"sms:+15551234", cancel},
      {"intent://scan/#Intent;scheme=zxing;end", cancel},
      {"dulvostudio://auth?code=x", cancel},
  };
  for (const auto& c : cases) check(c);
}

TEST(IsGoogleAccountsHost, TakesOnlyGooglesRegistrableDomainUnderAnIcannSuffix) {
  const std::pair<std::string_view, bool> cases[] = {
      {"accounts.google.com", true},
      {"accounts.google.co.uk", true},
      {"accounts.google.de", true},
      {"accounts.google.com.br", true},
      // Anyone can register these.
      {"accounts.google.evil.example", false},
      {"accounts.google.com.evil.example", false},
      // The private section's suffixes hand out names to anyone.
      {"accounts.google.duckdns.org", false},
      {"accounts.google.github.io", false},
      // A top-level name the list does not know is no suffix (no implicit "*" rule).
      {"accounts.google.invalid", false},
      {"accounts.google.evil", false},
      {"accounts.google.", false},
      {"accounts.google", false},
      {"accounts.google..com", false},
      // The fully qualified form names the same host in the DNS; the list reads it as "com".
      {"accounts.google.com.", true},
      {"accounts.googlex.com", false},
      {"xaccounts.google.com", false},
      {"www.accounts.google.com", false},
      {"accounts.google.com:443", false},
      // "gооgle" with Cyrillic o's, as the parser writes it: not "google.".
      {"accounts.xn--ggle-55da.com", false},
      {"accounts.google.xn--ggle-55da.com", false},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(is_google_accounts_host(host), expected) << host;
}

TEST(IsGoogleAccountsHost, ReadsTheParsedHostSoCapitalsAndUnicodeAreNormalised) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://ACCOUNTS.GOOGLE.CO.UK/", true},
      {"https://accounts.g\xd0\xbe\xd0\xbegle.com/", false},
      {"https://accounts.google.\xd1\x80\xd1\x84/", true},  // an ICANN suffix written in Unicode
  };
  for (const auto& [text, expected] : cases) {
    const url::Url url = parsed(text);
    EXPECT_EQ(is_google_accounts_host(url::host_text(url).value_or("")), expected) << text;
  }
}

// ---- decide_new_window ----

TEST(IsPopupNavigationAllowed, LoadsWebPagesAnywhereAndNothingElse) {
  const std::pair<const char*, bool> cases[] = {
      {"https://dash.dulvo.example/checkout", true},
      {"https://bank.example/3ds?session=1", true},
      {"http://sso.example/login", true},
      {"HTTPS://Accounts.Google.com/o/oauth2", true},
      {"about:blank", true},
      {"data:text/html,<p>receipt</p>", true},
      {"blob:https://dash.dulvo.example/1b2c", true},
      {"dulvo://localhost/index.html", false},
      {"dulvo-ipc://localhost/invoke", false},
      {"dulvostudio://auth?code=x", false},
      {"file:///etc/passwd", false},
      {"ftp://files.example/a", false},
      {"mailto:team@example.com", false},
      {"tel:+15550100", false},
      {"whatsapp://send?text=hi", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [text, allowed] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_popup_navigation_allowed(parsed(text)), allowed);
  }
}

struct NewWindowCase {
  std::string url;
  NewWindowAction action;
  std::string target = {};  // what window `main` loads or the system's handler opens
};

TEST(DecideNewWindow, SendsDashboardV1PagesToWindowMainAndOtherPopupsTheirWay) {
  using enum NewWindowAction;
  const url::Url home = parsed(kHome);
  const NewWindowCase cases[] = {
      {"https://dash.dulvo.example/v1/projects/7", load_in_main, "https://dash.dulvo.example/v1/projects/7"},
      {"https://dash.dulvo.example:443/v1/", load_in_main, "https://dash.dulvo.example/v1/"},
      {"https://DASH.dulvo.example/v1/x?y#z", load_in_main, "https://dash.dulvo.example/v1/x?y#z"},
      // Only a path that begins with the four bytes "/v1/" stays in window `main`.
      {"https://dash.dulvo.example/v1", allow},
      {"https://dash.dulvo.example/V1/x", allow},
      {"https://dash.dulvo.example/v1x/", allow},
      {"https://dash.dulvo.example/v1%2Fx", allow},
      {"https://dash.dulvo.example/reports/v1/x", allow},
      {"https://dash.dulvo.example/", allow},
      {"blob:https://dash.dulvo.example/5c1f", allow},
      {"blob:https://other.example/5c1f", allow},
      {"https://other.example/", open_external, "https://other.example/"},
      {"http://dash.dulvo.example/v1/x", open_external, "http://dash.dulvo.example/v1/x"},
      {"https://dash.dulvo.example:8443/v1/x", open_external, "https://dash.dulvo.example:8443/v1/x"},
      {"mailto:team@dulvo.example", open_external, "mailto:team@dulvo.example"},
      {"tel:+15551234", open_external, "tel:+15551234"},
      {"about:blank", deny},
      {"data:text/html,<script>x</script>", deny},
      {"dulvo://localhost/index.html", deny},
      {"javascript:alert(1)", deny},
      {"file:///etc/passwd", deny},
      {"ftp://files.example/", deny},
  };
  for (const auto& c : cases) {
    const NewWindowDecision decision = decide_new_window(home, parsed(c.url));
    EXPECT_EQ(decision.action, c.action) << c.url;
    EXPECT_EQ(decision.url_text, c.target) << c.url;
    EXPECT_EQ(decision.opens_popup(), c.action == NewWindowAction::allow) << c.url;
  }
}

}  // namespace
}  // namespace dulvo::policy
