// The host parser: domains, IPv4 and IPv6 addresses, opaque hosts, and their serializers.

#include <array>
#include <charconv>

#include "url/url.h"
#include "url/url_internal.h"

namespace dulvo::url {
namespace detail {
namespace {

using Ipv6Address = std::array<uint16_t, 8>;

// An IPv4 number that no IPv4 address can hold; keeps very long digit runs from overflowing.
constexpr uint64_t kTooBig = uint64_t{1} << 40;

struct Ipv4Number {
  bool ok = false;
  uint64_t value = 0;  // saturated at kTooBig
};

// The IPv4 number parser (its validation-error flag is not needed: we report no such errors).
Ipv4Number parse_ipv4_number(std::string_view input) {
  if (input.empty()) return {};
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return {true, 0};
  uint64_t value = 0;
  for (char ch : input) {
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(ch)) return {};
      digit = static_cast<unsigned>(hex_value(ch));
    } else {
      if (ch < '0' || ch >= static_cast<char>('0' + radix)) return {};
      digit = static_cast<unsigned>(ch - '0');
    }
    value = value * radix + digit;
    if (value > kTooBig) value = kTooBig;
  }
  return {true, value};
}

// The ends in a number checker.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) all_digits = all_digits && is_ascii_digit(ch);
  if (all_digits) return true;
  return parse_ipv4_number(last).ok;
}

// The IPv4 parser; on success `address` holds the 32-bit address.
Failure parse_ipv4(std::string_view input, uint32_t& address) {
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  // Strictly split on "."; a single empty last part (a trailing dot) is dropped.
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return "IPv4-too-many-parts";
    const Ipv4Number number = parse_ipv4_number(part);
    if (!number.ok) return "IPv4-non-numeric-part";
    numbers[count++] = number.value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return "IPv4-out-of-range-part";
  }
  const uint64_t last = numbers[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return "IPv4-out-of-range-part";
  uint64_t ipv4 = last;
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(ipv4);
  return nullptr;
}

void serialize_ipv4(uint32_t address, std::string& out) {
  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    char digits[4];
    const auto r = std::to_chars(digits, digits + sizeof digits, (address >> shift) & 0xFF);
    out.append(digits, r.ptr);
    if (shift != 0) out.push_back('.');
  }
}

// The IPv6 parser, on the code points between the brackets.
Failure parse_ipv6(std::string_view input, Ipv6Address& address) {
  address.fill(0);
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  const size_t n = input.size();
  constexpr int kEof = -1;
  auto c_at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : kEof; };

  if (c_at(pointer) == ':') {
    if (c_at(pointer + 1) != ':') return "IPv6-invalid-compression";
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c_at(pointer) != kEof) {
    if (piece_index == 8) return "IPv6-too-many-pieces";
    if (c_at(pointer) == ':') {
      if (compress) return "IPv6-multiple-compression";
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c_at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c_at(pointer)));
      ++pointer;
      ++length;
    }
    if (c_at(pointer) == '.') {
      if (length == 0) return "IPv4-in-IPv6-invalid-code-point";
      pointer -= length;
      if (piece_index > 6) return "IPv4-in-IPv6-too-many-pieces";
      int numbers_seen = 0;
      while (c_at(pointer) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c_at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return "IPv4-in-IPv6-invalid-code-point";
          }
        }
        if (!is_ascii_digit(c_at(pointer))) return "IPv4-in-IPv6-invalid-code-point";
        while (is_ascii_digit(c_at(pointer))) {
          const int number = c_at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return "IPv4-in-IPv6-invalid-code-point";
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return "IPv4-in-IPv6-out-of-range-part";
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return "IPv4-in-IPv6-too-few-parts";
      break;
    } else if (c_at(pointer) == ':') {
      ++pointer;
      if (c_at(pointer) == kEof) return "IPv6-invalid-code-point";
    } else if (c_at(pointer) != kEof) {
      return "IPv6-invalid-code-point";
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return "IPv6-too-few-pieces";
  }
  return nullptr;
}

// Find the IPv6 address compressed piece index: the first longest run of two or more zeros.
std::optional<size_t> compressed_piece_index(const Ipv6Address& address) {
  std::optional<size_t> longest_index;
  size_t longest_size = 1;
  std::optional<size_t> found_index;
  size_t found_size = 0;
  for (size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = i;
      ++found_size;
    }
  }
  if (found_size > longest_size) return found_index;
  return longest_index;
}

// The host serializer for an IPv6 address, brackets included.
void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  out.clear();
  out.push_back('[');
  const std::optional<size_t> compress = compressed_piece_index(address);
  bool ignore0 = false;
  for (size_t i = 0; i < address.size(); ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out.push_back(':');
      if (i == 0) out.push_back(':');
      ignore0 = true;
      continue;
    }
    char digits[4];
    const auto r = std::to_chars(digits, digits + sizeof digits, address[i], 16);
    out.append(digits, r.ptr);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// The opaque-host parser.
Failure parse_opaque_host(std::string_view input, std::string& out) {
  for (char ch : input) {
    if (kForbiddenHostSet.contains(static_cast<unsigned char>(ch))) return "host-invalid-code-point";
  }
  out.clear();
  percent_encode_append(out, input, kC0ControlSet);
  return nullptr;
}

}  // namespace

Failure host_parse(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return "IPv6-unclosed";
    Ipv6Address address;
    if (Failure failure = parse_ipv6(input.substr(1, input.size() - 2), address)) return failure;
    serialize_ipv6(address, out);
    return nullptr;
  }
  if (is_opaque) return parse_opaque_host(input, out);
  if (input.empty()) return "host-missing";

  // domain = UTF-8 decode without BOM of the percent-decoding of input.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    percent_decode_append(decoded, input);
    domain = decoded;
  }
  std::string ascii_domain;
  if (Failure failure = domain_parse(domain, false, ascii_domain)) return failure;
  if (ends_in_a_number(ascii_domain)) {
    uint32_t address = 0;
    if (Failure failure = parse_ipv4(ascii_domain, address)) return failure;
    serialize_ipv4(address, out);
    return nullptr;
  }
  out = std::move(ascii_domain);
  return nullptr;
}

}  // namespace detail

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  std::string storage;
  const std::string_view scalar_values = detail::as_scalar_values(input, storage);
  std::string out;
  if (detail::Failure failure = detail::host_parse(scalar_values, is_opaque, out)) return make_error(failure);
  return out;
}

}  // namespace dulvo::url
