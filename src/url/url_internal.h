// Internals of the URL library shared by its translation units: percent-encode sets, UTF-8
// helpers, the basic URL parser with its state overrides, and the host parser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace dulvo::url::detail {

// A failure reason: nullptr for success, else a static text naming the validation error that
// made the parser return failure. Kept as a pointer so that failing costs no allocation.
using Failure = const char*;

// ---------------------------------------------------------------------------------------------
// Character classes (on bytes; every non-ASCII byte is outside all of them).

constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// ---------------------------------------------------------------------------------------------
// Sets of bytes: the percent-encode sets and the forbidden code points. The percent-encode sets
// are applied to UTF-8 bytes one at a time: every one of them contains all code points above
// U+007E, so each byte of a multi-byte sequence is encoded, and encoding the bytes of a code point
// one by one gives the standard's "UTF-8 percent-encode".

class ByteSet {
 public:
  constexpr bool contains(unsigned char b) const { return (bits_[b >> 6] >> (b & 63)) & 1U; }

  // The C0 control percent-encode set plus the given ASCII characters.
  static constexpr ByteSet c0_plus(std::string_view extra) {
    ByteSet s;
    for (unsigned b = 0; b < 0x20; ++b) s.add(b);
    for (unsigned b = 0x7F; b < 0x100; ++b) s.add(b);
    for (char ch : extra) s.add(static_cast<unsigned char>(ch));
    return s;
  }
  static constexpr ByteSet of(std::string_view members) { return ByteSet().plus(members); }
  constexpr ByteSet plus_c0_controls() const {
    ByteSet s = *this;
    for (unsigned b = 0; b < 0x20; ++b) s.add(b);
    return s;
  }
  constexpr ByteSet plus(std::string_view extra) const {
    ByteSet s = *this;
    for (char ch : extra) s.add(static_cast<unsigned char>(ch));
    return s;
  }

 private:
  constexpr void add(unsigned b) { bits_[b >> 6] |= uint64_t{1} << (b & 63); }
  std::array<uint64_t, 4> bits_{};
};

inline constexpr ByteSet kC0ControlSet = ByteSet::c0_plus("");
inline constexpr ByteSet kFragmentSet = ByteSet::c0_plus(" \"<>`");
inline constexpr ByteSet kQuerySet = ByteSet::c0_plus(" \"#<>");
inline constexpr ByteSet kSpecialQuerySet = kQuerySet.plus("'");
inline constexpr ByteSet kPathSet = kQuerySet.plus("?^`{}");
inline constexpr ByteSet kUserinfoSet = kPathSet.plus("/:;=@[\\]^|");
inline constexpr ByteSet kComponentSet = kUserinfoSet.plus("$%&+,");
inline constexpr ByteSet kFormUrlencodedSet = kComponentSet.plus("!'()~");

// The forbidden host code points, and the forbidden domain code points (those plus C0 controls,
// "%" and DEL), as byte sets. Only their ASCII members matter.
inline constexpr ByteSet kForbiddenHostSet = ByteSet::of(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
inline constexpr ByteSet kForbiddenDomainSet = kForbiddenHostSet.plus_c0_controls().plus("%\x7F");

// Appends `input` to `out`, percent-encoding the bytes in `set`.
void percent_encode_append(std::string& out, std::string_view input, const ByteSet& set);
// Appends the percent-decoding of `input` (bytes) to `out`.
void percent_decode_append(std::string& out, std::string_view input);

// ---------------------------------------------------------------------------------------------
// UTF-8.

bool is_ascii(std::string_view input);
// True when `input` is well-formed UTF-8 (no surrogates, no overlongs, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view input);
// Appends `input` decoded as UTF-8 the way the Encoding Standard's decoder does it: each maximal
// invalid subpart becomes one U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view input);
// `input` as a scalar value string: itself when valid, else a repaired copy kept in `storage`.
std::string_view as_scalar_values(std::string_view input, std::string& storage);

// ---------------------------------------------------------------------------------------------
// Schemes.

enum class SchemeType : uint8_t { not_special, http, https, ws, wss, ftp, file };
SchemeType scheme_type(std::string_view scheme);
std::optional<uint16_t> default_port_of(SchemeType type);

// ---------------------------------------------------------------------------------------------
// The basic URL parser.

enum class State : uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Runs the basic URL parser on `input` with `base` (may be null) into `url`. Without a state
// override `url` must be a new URL. With one, `url` is modified in place and a non-failure return
// may have changed only part of it, exactly as the standard's algorithm does.
Failure basic_url_parse(std::string_view input, const Url* base, Url& url,
                        std::optional<State> state_override);

// ---------------------------------------------------------------------------------------------
// Hosts.

// The host parser; on success `out` holds the serialized host.
Failure host_parse(std::string_view input, bool is_opaque, std::string& out);
// The domain parser (domain to ASCII): `domain` is a scalar value string.
Failure domain_parse(std::string_view domain, bool be_strict, std::string& out);
// Unicode ToASCII through ICU's UTS #46 with the standard's options for `be_strict`.
Failure unicode_to_ascii(std::string_view domain, bool be_strict, std::string& out);

}  // namespace dulvo::url::detail
