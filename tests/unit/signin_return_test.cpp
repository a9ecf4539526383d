#include "signin/signin_return.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dulvo::signin {
namespace {

TEST(DeepLinkPayload, OnlyAnArrayOfAbsoluteUrlStrings) {
  struct Case {
    const char* payload;
    std::optional<std::vector<std::string>> hrefs;
  };
  const Case cases[] = {
      {R"(["dulvostudio://auth?code=1"])", std::vector<std::string>{"dulvostudio://auth?code=1"}},
      {" \n[ \"https://a.example/\" ,\t\"dulvostudio://auth?code=2\" ] \r\n",
       std::vector<std::string>{"https://a.example/", "dulvostudio://auth?code=2"}},
      {"[]", std::vector<std::string>{}},
      {R"(["DULVOSTUDIO://auth?code=1"])", std::vector<std::string>{"dulvostudio://auth?code=1"}},
      {"", std::nullopt},
      {"dulvostudio://auth?code=1", std::nullopt},  // not JSON
      {R"("dulvostudio://auth?code=1")", std::nullopt},
      {R"(["dulvostudio://auth?code=1", "not a url"])", std::nullopt},
      {R"(["not a url", "dulvostudio://auth?code=1"])", std::nullopt},
      {R"(["dulvostudio://auth?code=1", 1])", std::nullopt},
      {R"(["dulvostudio://auth?code=1", null])", std::nullopt},
      {R"([["dulvostudio://auth?code=1"]])", std::nullopt},
      {R"([{"url": "dulvostudio://auth?code=1"}])", std::nullopt},
      {R"({"urls": ["dulvostudio://auth?code=1"]})", std::nullopt},
      {R"(["dulvostudio://auth?code=1"] x)", std::nullopt},
      {R"(["dulvostudio://auth?code=1"][])", std::nullopt},
      {R"(["dulvostudio://auth?code=1")", std::nullopt},
      {R"(["dulvostudio://auth?code=1",])", std::nullopt},
      {"[\"/relative\"]", std::nullopt},
      {"[\"\"]", std::nullopt},
      {"\xEF\xBB\xBF[\"dulvostudio://auth\"]", std::nullopt},
      {"[\"dulvostudio://auth?code=\xff\"]", std::nullopt},  // not UTF-8, so not JSON
  };
  for (const Case& c : cases) {
    auto urls = read_deep_link_payload(c.payload);
    if (!c.hrefs) {
      EXPECT_FALSE(urls.has_value()) << c.payload;
      continue;
    }
    ASSERT_TRUE(urls.has_value()) << c.payload;
    std::vector<std::string> hrefs;
    for (const auto& u : *urls) hrefs.push_back(u.href());
    EXPECT_EQ(hrefs, *c.hrefs) << c.payload;
  }
}

TEST(SigninLink, SchemeHostAndFirstCode) {
  struct Case {
    const char* link;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"dulvostudio://auth?code=abc", "abc"},
      {"DulvoStudio://auth?code=abc", "abc"},         // the parser lower-cases the scheme
      {"dulvostudio://AUTH?code=abc", std::nullopt},  // and keeps the host as written
      {"dulvostudio://Auth?code=abc", std::nullopt},
      {"dulvostudio://auth:8080?code=abc", "abc"},
      {"dulvostudio://auth/?code=abc", "abc"},
      {"dulvostudio://auth/any/path?state=1&code=abc#frag", "abc"},
      {"dulvostudio:auth?code=abc", std::nullopt},  // no host
      {"dulvostudio:///auth?code=abc", std::nullopt},
      {"dulvostudio://user@auth?code=abc", "abc"},
      {"dulvostudio://auth.example?code=abc", std::nullopt},
      {"dulvostudio://auth", std::nullopt},
      {"dulvostudio://auth?", std::nullopt},
      {"dulvostudio://auth?Code=abc", std::nullopt},
      {"dulvostudio://auth?codes=abc", std::nullopt},
      {"dulvostudio://auth?code=first&code=second", "first"},
      {"dulvostudio://auth?code=", ""},
      {"dulvostudio://auth?code", ""},
      {"dulvostudio://auth?code=a+b", "a b"},
      {"dulvostudio://auth?code=a%2Bb", "a+b"},
      {"dulvostudio://auth?c%6Fde=x", "x"},  // the key is compared decoded
      {"dulvostudio://auth?code=%E2%98%83", "\xE2\x98\x83"},
      {"https://auth?code=abc", std::nullopt},
      {"dulvostudiox://auth?code=abc", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = url::parse(c.link);
    ASSERT_TRUE(parsed.ok()) << c.link;
    EXPECT_EQ(signin_link_code(*parsed), c.code) << c.link;
  }
}

TEST(ExchangeUrl, ByteForByte) {
  auto home = url::parse("https://dash.example");
  ASSERT_TRUE(home.ok());
  const std::string verifier = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";
  struct Case {
    const char* code;
    const char* href;
  };
  const Case cases[] = {
      {"abc", "https://dash.example/api/auth/desktop/exchange?code=abc&verifier="},
      {"", "https://dash.example/api/auth/desktop/exchange?code=&verifier="},
      // "+" in the link was a space: it goes out as "+"; "%2B" was a plus sign: it goes out as "%2B".
      {"a b", "https://dash.example/api/auth/desktop/exchange?code=a+b&verifier="},
      {"a+b", "https://dash.example/api/auth/desktop/exchange?code=a%2Bb&verifier="},
      {"*-._~!&=/?#\xE2\x98\x83",
       "https://dash.example/api/auth/desktop/exchange?code=*-._%7E%21%26%3D%2F%3F%23%E2%98%83&verifier="},
  };
  for (const Case& c : cases) {
    auto exchange = exchange_url(*home, c.code, verifier);
    ASSERT_TRUE(exchange.ok()) << c.code;
    EXPECT_EQ(exchange->href(), std::string(c.href) + verifier) << c.code;
  }
  // The home's own path, query and fragment do not carry over.
  auto deep_home = url::parse("https://dash.example:8443/some/page?x=1#f");
  ASSERT_TRUE(deep_home.ok());
  auto exchange = exchange_url(*deep_home, "c", "v");
  ASSERT_TRUE(exchange.ok());
  EXPECT_EQ(exchange->href(), "https://dash.example:8443/api/auth/desktop/exchange?code=c&verifier=v");
}

}  // namespace
}  // namespace dulvo::signin
