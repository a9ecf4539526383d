// Text helpers for what pages send: UTF-8 checks, cutting by Unicode scalar values and trimming
// the Unicode White_Space set. Invalid UTF-8 is handled, never split further or passed on raw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dulvo::shell {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The first `limit` Unicode scalar values of `text` (all of it when it has no more). Never
// splits a character and never trims. Each ill-formed sequence of invalid UTF-8 counts as one
// value and comes out as U+FFFD, so the result is always valid UTF-8.
std::string truncate_chars(std::string_view text, std::size_t limit);

// `text` without leading and trailing characters of the Unicode White_Space property (tabs,
// line ends, spaces, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Invalid bytes are not white space and stop the trimming.
std::string_view trim_unicode_whitespace(std::string_view text);

// Empty or White_Space only.
bool is_blank(std::string_view text);

}  // namespace dulvo::shell
