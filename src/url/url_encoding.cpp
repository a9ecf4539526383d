// Percent-encoding, UTF-8 repair and the application/x-www-form-urlencoded format.

#include <cstring>

#include "url/url.h"
#include "url/url_internal.h"

namespace dulvo::url {
namespace detail {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The UTF-8 sequence that starts at `i`, read as the Encoding Standard's decoder reads it (the
// first byte fixes the allowed range of the second): `valid` with its whole length, or not valid
// with the length of the maximal subpart that the decoder consumes before it reports one error.
struct Utf8Sequence {
  bool valid;
  size_t length;
};

Utf8Sequence utf8_sequence_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {true, 1};
  size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return {false, 1};
  }
  size_t k = 1;
  for (; k <= needed && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lower || b > upper) return {false, k};
    lower = 0x80;
    upper = 0xBF;
  }
  return {k == needed + 1, k};
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view input, const ByteSet& set) {
  size_t run_start = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (!set.contains(b)) continue;
    out.append(input.data() + run_start, i - run_start);
    const char escape[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 0xF]};
    out.append(escape, 3);
    run_start = i + 1;
  }
  out.append(input.data() + run_start, input.size() - run_start);
}

void percent_decode_append(std::string& out, std::string_view input) {
  size_t run_start = 0;
  for (size_t i = 0; i + 2 < input.size(); ++i) {
    if (input[i] != '%') continue;
    const int h = static_cast<unsigned char>(input[i + 1]);
    const int l = static_cast<unsigned char>(input[i + 2]);
    if (!is_ascii_hex_digit(h) || !is_ascii_hex_digit(l)) continue;
    out.append(input.data() + run_start, i - run_start);
    out.push_back(static_cast<char>(hex_value(h) * 16 + hex_value(l)));
    i += 2;
    run_start = i + 1;
  }
  out.append(input.data() + run_start, input.size() - run_start);
}

bool is_ascii(std::string_view input) {
  const char* p = input.data();
  size_t n = input.size();
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view input) {
  for (size_t i = 0; i < input.size();) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(input, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view input) {
  size_t run_start = 0;
  for (size_t i = 0; i < input.size();) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(input, i);
    i += seq.length;
    if (seq.valid) continue;
    out.append(input.data() + run_start, i - seq.length - run_start);
    out.append(kReplacement);
    run_start = i;
  }
  out.append(input.data() + run_start, input.size() - run_start);
}

std::string_view as_scalar_values(std::string_view input, std::string& storage) {
  if (is_ascii(input) || is_valid_utf8(input)) return input;
  storage.clear();
  storage.reserve(input.size() + 16);
  append_utf8_lossy(storage, input);
  return storage;
}

}  // namespace detail

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::percent_decode_append(out, input);
  return out;
}

std::string utf8_decode_lossy(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::append_utf8_lossy(out, input);
  return out;
}

std::string percent_decode_utf8_lossy(std::string_view input) {
  const std::string bytes = percent_decode(input);
  std::string out;
  out.reserve(bytes.size());
  detail::append_utf8_lossy(out, bytes);
  return out;
}

namespace {

// One name or value of a pair: "+" read as a space, then percent-decoded, then UTF-8 decoded.
std::string form_decode(std::string_view bytes) {
  std::string plus_as_space(bytes);
  for (char& ch : plus_as_space) {
    if (ch == '+') ch = ' ';
  }
  std::string decoded;
  decoded.reserve(plus_as_space.size());
  detail::percent_decode_append(decoded, plus_as_space);
  if (detail::is_ascii(decoded) || detail::is_valid_utf8(decoded)) return decoded;
  std::string out;
  out.reserve(decoded.size() + 8);
  detail::append_utf8_lossy(out, decoded);
  return out;
}

// The serializer's byte rule: ASCII alphanumerics and "*-._" stay, a space becomes "+", every
// other byte is percent-encoded.
void form_encode_append(std::string& out, std::string_view input) {
  for (char ch : input) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == ' ') {
      out.push_back('+');
    } else if (detail::kFormUrlencodedSet.contains(b)) {
      const char escape[3] = {'%', detail::kUpperHex[b >> 4], detail::kUpperHex[b & 0xF]};
      out.append(escape, 3);
    } else {
      out.push_back(ch);
    }
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> output;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view bytes = input.substr(start, end - start);
    start = end + 1;
    if (bytes.empty()) continue;
    const size_t eq = bytes.find('=');
    if (eq == std::string_view::npos) {
      output.emplace_back(form_decode(bytes), std::string());
    } else {
      output.emplace_back(form_decode(bytes.substr(0, eq)), form_decode(bytes.substr(eq + 1)));
    }
  }
  return output;
}

void form_urlencoded_append(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) out.push_back('&');
  form_encode_append(out, name);
  out.push_back('=');
  form_encode_append(out, value);
}

std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string output;
  for (const auto& [name, value] : pairs) form_urlencoded_append(output, name, value);
  return output;
}

}  // namespace dulvo::url
