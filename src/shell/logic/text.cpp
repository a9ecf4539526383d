#include "shell/logic/text.h"

#include <cstdint>

namespace dulvo::shell {
namespace {

struct Decoded {
  char32_t value;    // U+FFFD for an ill-formed sequence
  std::size_t size;  // bytes consumed: the sequence, or the maximal ill-formed subpart (>= 1)
  bool valid;
};

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// One scalar value at `i`, by the table of well-formed byte sequences (Unicode 3.9, D92).
Decoded decode_at(std::string_view s, std::size_t i) {
  const unsigned char lead = byte_at(s, i);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {U'\uFFFD', 1, false};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) return {U'\uFFFD', j - i, false};
    const unsigned char c = byte_at(s, j);
    if (c < lo || c > hi) return {U'\uFFFD', j - i, false};
    lo = 0x80, hi = 0xBF;
    value = (value << 6) | (c & 0x3F);
  }
  return {value, need + 1, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the character that ends at `end` (exclusive), for trimming from the back.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (byte_at(s, i) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t count = 0; count < limit && i < text.size(); ++count) {
    const Decoded d = decode_at(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.size));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += d.size;
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.value)) break;
    begin += d.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (start < begin) break;
    const Decoded d = decode_at(text, start);
    if (!d.valid || d.size != end - start || !is_white_space(d.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace dulvo::shell
