// URL patterns through the public API: constructor strings, the capability table's dashboard
// pattern against page URLs, case-insensitive matching, errors, and sharing one pattern.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "url/url.h"
#include "url/url_pattern.h"

namespace {

using dulvo::url::parse_constructor_string;
using dulvo::url::UrlPattern;
using dulvo::url::UrlPatternInit;
using dulvo::url::UrlPatternOptions;

constexpr std::string_view kDashboardPattern = "https://studio.dulvopelke.art/*";

UrlPattern make(std::string_view text, UrlPatternOptions options = {}) {
  auto pattern = UrlPattern::create(text, std::nullopt, options);
  EXPECT_TRUE(pattern.ok()) << text << ": " << pattern.error();
  return std::move(pattern.value());
}

UrlPattern make(const UrlPatternInit& init, UrlPatternOptions options = {}) {
  auto pattern = UrlPattern::create(init, options);
  EXPECT_TRUE(pattern.ok()) << pattern.error();
  return std::move(pattern.value());
}

TEST(UrlPatternConstructorString, DashboardPattern) {
  const auto init = parse_constructor_string(kDashboardPattern);
  ASSERT_TRUE(init.ok()) << init.error();
  UrlPatternInit expected;
  expected.protocol = "https";
  expected.hostname = "studio.dulvopelke.art";
  expected.port = "";  // a hostname without a port: the default port, not any port
  expected.pathname = "/*";
  EXPECT_EQ(*init, expected);
}

struct ConstructorCase {
  std::string input;
  std::vector<std::optional<std::string>> components;  // protocol .. hash
};

TEST(UrlPatternConstructorString, Components) {
  using O = std::optional<std::string>;
  const O none;
  const ConstructorCase cases[] = {
      {"https://example.com", {"https", none, none, "example.com", "", none, none, none}},
      {"https://example.com:8080/a?b#c", {"https", none, none, "example.com", "8080", "/a", "b", "c"}},
      // ":pw" and ":text" are named groups, not delimiters: an escaped ":" is one.
      {"https://user\\:pw@example.com/", {"https", "user", "pw", "example.com", "", "/", none, none}},
      {"https://user:pw@example.com/", {"https", "user:pw", none, "example.com", "", "/", none, none}},
      {"data:text/plain,*", {none, none, none, none, none, "data:text/plain,*", none, none}},
      // A non-special scheme goes straight to an opaque pathname, with an empty hostname.
      {"data\\:text/plain,*", {"data", none, none, "", "", "text/plain,*", none, none}},
      // A search alone after a special scheme's host implies the path "/".
      {"https://example.com?q", {"https", none, none, "example.com", "", "/", "q", none}},
      // Pattern syntax is not a delimiter: the ":" of a name, "?" as a modifier, "{...}".
      {"https://:sub.example.com/:id?", {"https", none, none, ":sub.example.com", "", "/:id?", none, none}},
      {"http{s}?://example.com/{a/b}", {"http{s}?", none, none, "example.com", "", "/{a/b}", none, none}},
      {"https://[::1]:8080/", {"https", none, none, "[::1]", "8080", "/", none, none}},
      {"https://*:*", {"https", none, none, "*", "*", none, none, none}},
      // Relative ones: no protocol, the components from the first one written on.
      {"/foo?bar", {none, none, none, none, none, "/foo", "bar", none}},
      {"?q#h", {none, none, none, none, none, none, "q", "h"}},
      {"#h", {none, none, none, none, none, none, none, "h"}},
  };
  for (const ConstructorCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto init = parse_constructor_string(c.input);
    ASSERT_TRUE(init.ok()) << init.error();
    const std::vector<O> actual = {init->protocol, init->username, init->password, init->hostname,
                                   init->port,     init->pathname, init->search,   init->hash};
    EXPECT_EQ(actual, c.components);
    EXPECT_FALSE(init->base_url.has_value());
  }
  // The protocol is compiled to decide whether it is special; one that cannot compile fails.
  EXPECT_FALSE(parse_constructor_string("(café)://foo").ok());
}

TEST(UrlPatternCapability, DashboardPatternComponents) {
  const UrlPattern pattern = make(kDashboardPattern);
  EXPECT_EQ(pattern.protocol(), "https");
  EXPECT_EQ(pattern.username(), "*");
  EXPECT_EQ(pattern.password(), "*");
  EXPECT_EQ(pattern.hostname(), "studio.dulvopelke.art");
  EXPECT_EQ(pattern.port(), "");
  EXPECT_EQ(pattern.pathname(), "/*");
  EXPECT_EQ(pattern.search(), "*");
  EXPECT_EQ(pattern.hash(), "*");
  EXPECT_FALSE(pattern.has_regexp_groups());
}

struct PageCase {
  std::string url;
  bool admitted;
};

TEST(UrlPatternCapability, DashboardPatternAgainstPages) {
  const UrlPattern pattern = make(kDashboardPattern);
  const PageCase cases[] = {
      {"https://studio.dulvopelke.art/", true},
      {"https://studio.dulvopelke.art", true},
      {"https://studio.dulvopelke.art/projects/7/edit?tab=layers&x=%20#canvas", true},
      {"https://studio.dulvopelke.art/?", true},
      {"https://studio.dulvopelke.art/#", true},
      // The parser drops a default port written out and lower-cases the host.
      {"https://studio.dulvopelke.art:443/x", true},
      {"https://STUDIO.DulvoPelke.ART/x", true},
      {"https://user:secret@studio.dulvopelke.art/", true},
      {"https://studio.dulvopelke.art:8443/", false},
      {"https://studio.dulvopelke.art:80/", false},
      {"http://studio.dulvopelke.art/", false},
      {"wss://studio.dulvopelke.art/", false},
      {"https://app.studio.dulvopelke.art/", false},
      {"https://studio.dulvopelke.art.evil.example/", false},
      {"https://evilstudio.dulvopelke.art/", false},
      {"https://studio.dulvopelke.art./", false},
      {"https://dulvopelke.art/", false},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = dulvo::url::parse(c.url);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(pattern.test(*url), c.admitted);
    EXPECT_EQ(pattern.test(c.url), c.admitted);
  }
  EXPECT_FALSE(pattern.test("not a url"));
  EXPECT_FALSE(pattern.exec("/relative").has_value());
}

TEST(UrlPatternMatch, ExecGroupsAndLongPaths) {
  const UrlPattern pattern = make("https://example.com/books/:id(\\d+)/*");
  const auto result = pattern.exec("https://example.com/books/42/chapter/3?x#y");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pathname.input, "/books/42/chapter/3");
  EXPECT_EQ(result->pathname.groups.at("id"), "42");
  EXPECT_EQ(result->pathname.groups.at("0"), "chapter/3");
  EXPECT_EQ(result->search.groups.at("0"), "x");
  EXPECT_FALSE(pattern.test("https://example.com/books/x/1"));

  // A path longer than the stack buffer the URL test serializes into.
  const std::string segment(300, 'a');
  const auto url = dulvo::url::parse("https://example.com/books/7/" + segment + "/" + segment);
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(pattern.test(*url));
  const auto long_result = pattern.exec(url->href());
  ASSERT_TRUE(long_result.has_value());
  EXPECT_EQ(long_result->pathname.input, url->pathname());
}

struct CaseFoldingCase {
  UrlPatternInit pattern;
  UrlPatternInit input;
  bool sensitive_match;
  bool insensitive_match;
};

UrlPatternInit init_with(std::optional<std::string> pathname,
                         std::optional<std::string> search = std::nullopt,
                         std::optional<std::string> hash = std::nullopt) {
  UrlPatternInit init;
  init.pathname = std::move(pathname);
  init.search = std::move(search);
  init.hash = std::move(hash);
  return init;
}

TEST(UrlPatternMatch, IgnoreCase) {
  const CaseFoldingCase cases[] = {
      {init_with("/Foo/Bar"), init_with("/foo/bar"), false, true},
      {init_with("/foo/*"), init_with("/FOO/Bar"), false, true},
      {init_with("/(FOO)"), init_with("/foo"), false, true},
      {init_with("/:name"), init_with("/ANY"), true, true},
      {init_with("*", "Q=A"), init_with("/", "q=a"), false, true},
      {init_with("*", std::nullopt, "Top"), init_with("/", std::nullopt, "TOP"), false, true},
      {init_with("/foo"), init_with("/fo"), false, false},
  };
  for (const CaseFoldingCase& c : cases) {
    SCOPED_TRACE(*c.pattern.pathname + " against " + *c.input.pathname);
    EXPECT_EQ(make(c.pattern).test(c.input), c.sensitive_match);
    EXPECT_EQ(make(c.pattern, UrlPatternOptions{true}).test(c.input), c.insensitive_match);
  }
  // Protocol and hostname are canonicalized to lower case whatever the option says.
  UrlPatternInit host;
  host.protocol = "HTTPS";
  host.hostname = "Example.COM";
  EXPECT_TRUE(make(host).test("https://EXAMPLE.com/"));
  const auto groups = make(init_with("/(FOO)"), UrlPatternOptions{true}).exec(init_with("/foo"));
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(groups->pathname.groups.at("0"), "foo");
}

struct ErrorCase {
  std::string what;
  dulvo::Result<UrlPattern> result;
};

TEST(UrlPatternErrors, CreationFailsWithAnError) {
  const auto with_pathname = [](std::string pathname) {
    return UrlPattern::create(init_with(std::move(pathname)));
  };
  UrlPatternInit bad_port;
  bad_port.protocol = "http";
  bad_port.port = "100000";
  UrlPatternInit bad_host;
  bad_host.hostname = "bad host";
  UrlPatternInit bad_base = init_with("/a");
  bad_base.base_url = "not a URL";
  ErrorCase cases[] = {
      {"unbalanced open brace", with_pathname("/{foo")},
      {"unbalanced close brace", with_pathname("/foo}")},
      {"nested braces", UrlPattern::create("https://{sub{.}}example.com/", std::nullopt)},
      {"unterminated regexp group", with_pathname("/(foo")},
      {"invalid escape in a regexp", with_pathname("/(\\m)")},
      {"capturing group in a regexp", with_pathname("/(a(b))")},
      {"character class ICU would misread", with_pathname("/([(])")},
      {"lookbehind ICU cannot bound", with_pathname("/((?<=a+)b)")},
      {"duplicate group name", with_pathname("/:a/:a")},
      {"group name missing", with_pathname("/:")},
      {"port out of range", UrlPattern::create(bad_port)},
      {"forbidden host code point", UrlPattern::create(bad_host)},
      {"base URL that does not parse", UrlPattern::create(bad_base)},
      {"relative pattern without base", UrlPattern::create("/foo", std::nullopt)},
      {"empty base URL", UrlPattern::create("/foo", "")},
  };
  for (ErrorCase& c : cases) {
    EXPECT_FALSE(c.result.ok()) << c.what;
    if (!c.result.ok()) {
      EXPECT_FALSE(c.result.error().empty()) << c.what;
    }
  }
  // Inputs never fail: they match or not.
  const UrlPattern any = make(UrlPatternInit{});
  UrlPatternInit bad_input;
  bad_input.port = "x";
  EXPECT_FALSE(any.test(bad_input));
  EXPECT_FALSE(any.test("https://a/", "not a base"));
  EXPECT_TRUE(any.test("/a", "https://example.com/"));
}

TEST(UrlPatternMatch, MovedPatternKeepsWorking) {
  UrlPattern first = make("https://example.com/:id(\\d+)");
  UrlPattern second = std::move(first);
  EXPECT_TRUE(second.test("https://example.com/12"));
  first = make("https://example.org/*");
  EXPECT_TRUE(first.test("https://example.org/x"));
}

// One pattern shared by threads that test at the same time: results stay right whether a thread
// gets the component's matcher or has to build its own.
TEST(UrlPatternMatch, SharedBetweenThreads) {
  const UrlPattern pattern = make("https://example.com/:kind(items|users)/:id(\\d+)");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const bool good = (i + t) % 2 == 0;
        const std::string url =
            "https://example.com/" + std::string(good ? "items/" : "items/x") + std::to_string(i);
        const auto result = pattern.exec(url);
        if (result.has_value() != good) ++wrong;
        if (result && result->pathname.groups.at("id") != std::to_string(i)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
