#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/semver.h"

namespace dulvo::context {
namespace {

TEST(SemVer, ParsesEveryPart) {
  struct Case {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  const Case cases[] = {
      {"0.1.6", 0, 1, 6, {}, {}},
      {"1.2.3-rc.1", 1, 2, 3, {"rc", "1"}, {}},
      {"1.2.3+build.5", 1, 2, 3, {}, {"build", "5"}},
      {"1.0.0-alpha.beta+exp.sha.5114f85", 1, 0, 0, {"alpha", "beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // leading zeros are fine in build metadata
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
      {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RejectsWhatTheGrammarDoesNot) {
  for (const char* text : {"",           "1",
                           "1.2",        "1.2.3.4",
                           "01.2.3",     "1.02.3",
                           "1.2.03",     "1.2.3-01",
                           "1.2.3-",     "1.2.3+",
                           "1.2.3-a..b", "1.2.3+a..b",
                           " 1.2.3",     "1.2.3 ",
                           "v1.2.3",     "1.2.3-a_b",
                           "1.2.3+a+b",  "-1.2.3",
                           "1.-2.3",     "1.2.x",
                           "1..3",       "18446744073709551616.0.0",
                           "1.2.3-é"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

TEST(SemVer, PrecedenceFollowsTheStandardChain) {
  // semver.org's own example, then numeric parts that a text comparison would order wrongly.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.9.0",        "1.10.0",        "1.11.0",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    auto lower = parse_semver(ascending[i]);
    auto higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less);
    EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater);
  }
}

TEST(SemVer, ProgramVersionIsOlderThanTwoDigitPatch) {
  EXPECT_EQ(compare_precedence(*parse_semver("0.1.6"), *parse_semver("0.1.10")), std::strong_ordering::less);
}

TEST(SemVer, BuildMetadataIsIgnoredByPrecedenceButNotByEquality) {
  auto a = parse_semver("1.0.0+a");
  auto b = parse_semver("1.0.0+b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::equal);
  EXPECT_FALSE(*a == *b);
}

TEST(SemVer, IdentifierListsCompareNumericallyAndByLength) {
  using V = std::vector<std::string>;
  EXPECT_EQ(compare_identifiers(V{"2"}, V{"10"}), std::strong_ordering::less);
  EXPECT_EQ(compare_identifiers(V{"10"}, V{"a"}), std::strong_ordering::less);  // numeric below text
  EXPECT_EQ(compare_identifiers(V{"a"}, V{"a", "1"}), std::strong_ordering::less);
  EXPECT_EQ(compare_identifiers(V{"B"}, V{"a"}), std::strong_ordering::less);  // ASCII order
  EXPECT_EQ(compare_identifiers(V{"001"}, V{"1"}), std::strong_ordering::equal);
  EXPECT_EQ(compare_identifiers(V{"99999999999999999999999"}, V{"100000000000000000000000"}),
            std::strong_ordering::less);
}

}  // namespace
}  // namespace dulvo::context
