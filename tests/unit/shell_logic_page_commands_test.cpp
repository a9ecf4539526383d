#include <gtest/gtest.h>

#include <string>

#include "shell/logic/page_commands.h"

namespace dulvo::shell {
namespace {

url::Url parsed(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? u.value() : url::Url{};
}

const url::Url& home() {
  static const url::Url h = parsed("https://studio.dulvopelke.art");
  return h;
}

TEST(IsRememberable, SameOriginAndNoExcludedPart) {
  struct Case {
    const char* url;
    bool rememberable;
  };
  const Case cases[] = {
      {"https://studio.dulvopelke.art/", true},
      {"https://studio.dulvopelke.art/projects/42?tab=files#top", true},
      {"https://studio.dulvopelke.art:443/projects", true},  // the default port is the same origin
      {"https://STUDIO.dulvopelke.art/x", true},
      {"https://studio.dulvopelke.art/Login", true},    // case-sensitive
      {"https://studio.dulvopelke.art/v1", true},       // "/v1/" needs its slash
      {"https://studio.dulvopelke.art/%4Cogin", true},  // decoded "/Login": still case-sensitive
      {"https://studio.dulvopelke.art/a%20b", true},
      {"https://studio.dulvopelke.art/100%", true},           // a stray "%" decodes to itself
      {"https://studio.dulvopelke.art/x?next=/login", true},  // the query is not the path
      {"https://studio.dulvopelke.art/x#/login", true},
      {"https://studio.dulvopelke.art/login", false},
      {"https://studio.dulvopelke.art/signup", false},
      {"https://studio.dulvopelke.art/blog/signing-off", false},
      {"https://studio.dulvopelke.art/team/invite-links", false},
      {"https://studio.dulvopelke.art/x/v1/y", false},
      {"https://studio.dulvopelke.art/api/projects", false},
      {"https://studio.dulvopelke.art/auth", false},
      {"https://studio.dulvopelke.art/join/abc", false},
      {"https://studio.dulvopelke.art/apply", false},
      {"http://studio.dulvopelke.art/", false},
      {"https://studio.dulvopelke.art:8443/", false},
      {"https://app.studio.dulvopelke.art/", false},
      {"https://example.com/", false},
      {"data:text/plain,hello", false},
      {"dulvo://localhost/index.html", false},
      {"file:///home/user/page.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_rememberable(home(), parsed(c.url)), c.rememberable) << c.url;
}

// Addresses of the dashboard's origin that could not be opened again, or that would replay a
// secret, at the next start.
TEST(IsRememberable, NeverAnAddressTheLoaderCannotReopenOrThatCarriesASecret) {
  const char* refused[] = {
      // Opaque paths with the dashboard's origin.
      "blob:https://studio.dulvopelke.art/0b7c3a9e-7d5c-4a43-9b8c-1f2e3d4c5b6a",
      "blob:https://studio.dulvopelke.art:443/x",
      // Excluded parts written with percent-escapes.
      "https://studio.dulvopelke.art/%69nvite/TOKEN",
      "https://studio.dulvopelke.art/%6Cogin",
      "https://studio.dulvopelke.art/x%2Flogin",
      "https://studio.dulvopelke.art/%2F%61pi%2Fkeys",
      "https://studio.dulvopelke.art/v1%2F",
      // Credentials.
      "https://user@studio.dulvopelke.art/projects",
      "https://user:secret@studio.dulvopelke.art/projects",
      "https://:secret@studio.dulvopelke.art/",
  };
  for (const char* text : refused) EXPECT_FALSE(is_rememberable(home(), parsed(text))) << text;
}

TEST(IsRememberable, AHomeUrlOnAnotherPortKeepsItsPort) {
  const url::Url local = parsed("https://127.0.0.1:8443/");
  EXPECT_TRUE(is_rememberable(local, parsed("https://127.0.0.1:8443/projects")));
  EXPECT_FALSE(is_rememberable(local, parsed("https://127.0.0.1/projects")));
  EXPECT_FALSE(is_rememberable(local, parsed("blob:https://127.0.0.1:8443/id")));
  EXPECT_FALSE(is_rememberable(local, parsed("https://127.0.0.1:8443/%61uth")));
}

TEST(StartUrlResult, RememberedPageWhileAdmissibleElseHome) {
  struct Case {
    std::optional<std::string> last_page;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "https://studio.dulvopelke.art/"},
      {"https://studio.dulvopelke.art/projects/42?tab=files#top",
       "https://studio.dulvopelke.art/projects/42?tab=files#top"},
      {"HTTPS://STUDIO.DULVOPELKE.ART", "https://studio.dulvopelke.art/"},  // normalised
      {"https://studio.dulvopelke.art:443/a", "https://studio.dulvopelke.art/a"},
      {"https://studio.dulvopelke.art/login", "https://studio.dulvopelke.art/"},
      {"https://example.com/", "https://studio.dulvopelke.art/"},
      {"not a url", "https://studio.dulvopelke.art/"},
      {"/projects/42", "https://studio.dulvopelke.art/"},  // relative: not absolute
      {"", "https://studio.dulvopelke.art/"},              // a blank file: present but empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(start_url_result(c.last_page, home()), c.expected) << c.last_page.value_or("(none)");
  }
}

TEST(RememberPageUpdate, StoresTheTextAsReceivedOnlyWhenItChanges) {
  std::optional<std::string> last_page;
  struct Step {
    const char* url;
    RememberOutcome outcome;
    std::optional<std::string> after;
  };
  const std::string deep = "https://studio.dulvopelke.art/projects/42?tab=files#top";
  const Step steps[] = {
      {deep.c_str(), RememberOutcome::Changed, deep},
      {deep.c_str(), RememberOutcome::Unchanged, deep},
      {"https://studio.dulvopelke.art/login", RememberOutcome::Ignored, deep},
      {"https://example.com/", RememberOutcome::Ignored, deep},
      {"::not a url::", RememberOutcome::Ignored, deep},
      // Stored as received, not normalised; the byte-for-byte test then sees a change.
      {"HTTPS://studio.dulvopelke.art/a", RememberOutcome::Changed, "HTTPS://studio.dulvopelke.art/a"},
      {"https://studio.dulvopelke.art/a", RememberOutcome::Changed, "https://studio.dulvopelke.art/a"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(remember_page_update(home(), s.url, last_page), s.outcome) << s.url;
    EXPECT_EQ(last_page, s.after) << s.url;
  }
}

TEST(RememberPageUpdate, EmptyRememberedTextIsStillAValue) {
  std::optional<std::string> last_page = "";
  EXPECT_EQ(remember_page_update(home(), "https://studio.dulvopelke.art/", last_page),
            RememberOutcome::Changed);
}

TEST(PrepareNotice, CutsTitleAndDropsBlankBodies) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string emoji_120;
  for (int i = 0; i < 120; ++i) emoji_120 += emoji;
  struct Case {
    Notice in;
    Notice out;
  };
  const Case cases[] = {
      {{"Title", "Body"}, {"Title", "Body"}},
      {{std::string(121, 't'), std::nullopt}, {std::string(120, 't'), std::nullopt}},
      {{emoji_120, std::nullopt}, {emoji_120, std::nullopt}},
      {{"", std::nullopt}, {"", std::nullopt}},  // an empty title is accepted
      {{"  spaced  ", std::nullopt}, {"  spaced  ", std::nullopt}},
      {{"t", std::string(301, 'b')}, {"t", std::string(300, 'b')}},
      {{"t", " \t "}, {"t", std::nullopt}},
      {{"t", ""}, {"t", std::nullopt}},
      {{"t", "\xE3\x80\x80\n"}, {"t", std::nullopt}},
      {{"t", "  kept spaces  "}, {"t", "  kept spaces  "}},
      // The body is cut as received: leading blanks count towards the limit.
      {{"t", std::string(10, ' ') + std::string(300, 'b')},
       {"t", std::string(10, ' ') + std::string(290, 'b')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prepare_notice(c.in), c.out)
        << c.in.title.substr(0, 20) << " / " << c.in.body.value_or("(null)");
  }
}

}  // namespace
}  // namespace dulvo::shell
