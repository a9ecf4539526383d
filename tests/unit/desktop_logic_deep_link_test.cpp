#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/logic/deep_link.h"

namespace dulvo::desktop {
namespace {

using Args = std::vector<std::string>;
const std::vector<std::string> SCHEMES = {"dulvostudio"};

TEST(DeepLinkFromArgs, TwoElementsWithAnAbsoluteUrlOfAConfiguredScheme) {
  struct Case {
    Args args;
    const char* href;  // null: no deep link
  };
  const Case cases[] = {
      {{"/usr/bin/dulvo-studio", "dulvostudio://auth?code=1"}, "dulvostudio://auth?code=1"},
      // The parser lower-cases the scheme before it is compared.
      {{"/usr/bin/dulvo-studio", "DulvoStudio://auth?code=1"}, "dulvostudio://auth?code=1"},
      {{"/usr/bin/dulvo-studio", "dulvostudio:auth"}, "dulvostudio:auth"},
      {{"/usr/bin/dulvo-studio", "  dulvostudio://x  "}, "dulvostudio://x"},
      {{"/usr/bin/dulvo-studio", "https://dash.example/"}, nullptr},
      {{"/usr/bin/dulvo-studio", "dulvostudiox://auth"}, nullptr},
      {{"/usr/bin/dulvo-studio", "/auth?code=1"}, nullptr},
      {{"/usr/bin/dulvo-studio", "auth?code=1"}, nullptr},
      {{"/usr/bin/dulvo-studio", ""}, nullptr},
      {{"/usr/bin/dulvo-studio"}, nullptr},
      {{}, nullptr},
      {{"/usr/bin/dulvo-studio", "dulvostudio://a", "dulvostudio://b"}, nullptr},
      {{"/usr/bin/dulvo-studio", "dulvostudio://auth?code=1", "--hidden"}, nullptr},
      {{"/usr/bin/dulvo-studio", "--hidden"}, nullptr},
      {{"/usr/bin/dulvo-studio", "dulvostudio://auth?code=\xff"}, "dulvostudio://auth?code=%EF%BF%BD"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    auto link = deep_link_from_args(c.args, SCHEMES);
    if (c.href == nullptr) {
      EXPECT_FALSE(link.has_value()) << shown;
    } else {
      ASSERT_TRUE(link.has_value()) << shown;
      EXPECT_EQ(link->href(), c.href) << shown;
    }
  }
}

TEST(DeepLinkFromArgs, NoSchemesMeansNoDeepLinks) {
  const Args args = {"/usr/bin/dulvo-studio", "dulvostudio://auth?code=1"};
  EXPECT_FALSE(deep_link_from_args(args, std::vector<std::string>{}).has_value());
}

TEST(ConfiguredSchemes, ReadsTheDesktopSchemesInOrder) {
  using nlohmann::json;
  EXPECT_EQ(configured_schemes(json::parse(R"({"desktop":{"schemes":["dulvostudio","other"]}})")),
            (std::vector<std::string>{"dulvostudio", "other"}));
  EXPECT_TRUE(configured_schemes(json::parse(R"({"desktop":{"schemes":"dulvostudio"}})")).empty());
  EXPECT_TRUE(configured_schemes(json::parse(R"({"mobile":[]})")).empty());
  EXPECT_TRUE(configured_schemes(json()).empty());
  EXPECT_EQ(configured_schemes(json::parse(R"({"desktop":{"schemes":[1,"a"]}})")),
            (std::vector<std::string>{"a"}));
}

TEST(DeepLinkPayload, AJsonArrayOfSerializations) {
  auto a = url::parse("DULVOSTUDIO://auth?code=a b");
  auto b = url::parse("https://dash.example/x?\"q\"");
  ASSERT_TRUE(a && b);
  const std::vector<url::Url> urls = {*a, *b};
  EXPECT_EQ(deep_link_payload(urls), R"(["dulvostudio://auth?code=a%20b","https://dash.example/x?%22q%22"])");
  EXPECT_EQ(deep_link_payload({}), "[]");
}

}  // namespace
}  // namespace dulvo::desktop
