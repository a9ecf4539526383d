#include <gtest/gtest.h>

#include <string>

#include "shell/logic/text.h"

namespace dulvo::shell {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TruncateChars, CountsUnicodeScalarValues) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes, 2 UTF-16 units
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"", 5, ""},
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcdef", 3, "abc"},
      {"abc", 0, ""},
      {repeat("a", 121), 120, repeat("a", 120)},
      {repeat(emoji, 120), 120, repeat(emoji, 120)},  // 480 bytes, still whole
      {repeat(emoji, 121), 120, repeat(emoji, 120)},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},  // é é é
      {"e\xCC\x81x", 1, "e"},                               // a combining mark is its own value
      {"  padded  ", 4, "  pa"},                            // never trims
      {"\xE2\x82\xAC"
       "x",
       1, "\xE2\x82\xAC"},  // €
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.limit), c.expected) << c.text.size() << " bytes, limit " << c.limit;
  }
}

TEST(TruncateChars, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"\xFF", 5, fffd},
      {"ab\xE2\x82", 10, "ab" + fffd},  // a cut-off sequence is one value
      {"ab\xE2\x82"
       "cd",
       3, "ab" + fffd},
      {"\xC0\xAF", 5, fffd + fffd},             // overlong: two stray bytes
      {"\xED\xA0\x80", 5, fffd + fffd + fffd},  // a surrogate is not a scalar value
      {"\xF4\x90\x80\x80", 1, fffd},            // above U+10FFFF
      {"\x80x", 2, fffd + "x"},
  };
  for (const Case& c : cases) {
    const std::string out = truncate_chars(c.text, c.limit);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(TrimUnicodeWhitespace, StripsTheWhiteSpaceSetOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"  https://x/ \n", "https://x/"},
      {"\t\r\n\v\f x", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                              // U+00A0 and U+3000
      {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},                  // U+0085, U+2028, U+2029
      {"\xE1\x9A\x80x\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+1680, U+200A, U+202F, U+205F
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                          // U+200B is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the byte-order mark
      {"a b", "a b"},
      {"", ""},
      {" \t\r\n ", ""},
      {" \xFF ", "\xFF"},  // invalid bytes stay
      {"x\xA0", "x\xA0"},  // a stray continuation byte is not U+00A0
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.expected) << c.text;
}

TEST(IsBlank, EmptyOrWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t "));
  EXPECT_TRUE(is_blank("\xE3\x80\x80"));
  EXPECT_FALSE(is_blank(" a "));
}

TEST(IsValidUtf8, AcceptsWellFormedOnly) {
  for (const char* ok :
       {"", "ascii", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(ok)) << ok;
  }
  for (const char* bad : {"\xFF", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3",
                          "\x80", "\xF8\x88\x80\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

}  // namespace
}  // namespace dulvo::shell
