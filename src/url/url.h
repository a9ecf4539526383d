// WHATWG URL Standard: the URL record, the basic URL parser and serializer, origins, hosts and the
// application/x-www-form-urlencoded format. Pure C++ (ICU for IDNA only); failures are values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace dulvo::url {

// An origin: a tuple (scheme, host, port) or opaque. Opaque origins are equal to nothing, not
// even to themselves as values: each one is unique in the standard and we never keep two copies.
struct Origin {
  bool opaque = true;
  std::string scheme;            // tuple only
  std::string host;              // tuple only, serialized host
  std::optional<uint16_t> port;  // tuple only; absent means the scheme's default port

  // "null" for an opaque origin, else scheme "://" host [":" port].
  std::string serialize() const;
  // Same origin as the standard defines it: two tuple origins with equal scheme, host and port.
  bool same_origin(const Origin& other) const;
};

// A URL record. The fields are the standard's; getters and setters follow the URL API (the
// setters run the basic URL parser with the matching state override, as the URL API does).
class Url {
 public:
  std::string scheme;               // lower-case ASCII, without ":"
  std::string username;             // percent-encoded
  std::string password;             // percent-encoded
  std::optional<std::string> host;  // serialized host ("" for an empty host, "[::1]" for IPv6)
  std::optional<uint16_t> port;     // absent when none or the scheme's default
  bool has_opaque_path = false;     // true: `opaque_path` holds the path, `path` is unused
  std::string opaque_path;
  std::vector<std::string> path;        // path segments, percent-encoded
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  bool includes_credentials() const;

  // The URL serializer.
  std::string href(bool exclude_fragment = false) const;

  // URL API getters.
  std::string protocol() const;   // scheme + ":"
  std::string host_port() const;  // the API's `host`: host [":" port], or ""
  std::string hostname() const;   // host, or ""
  std::string port_text() const;  // port in decimal, or ""
  std::string pathname() const;   // the URL path serializer
  std::string search() const;     // "" or "?" + query (when the query is empty: "")
  std::string hash() const;       // "" or "#" + fragment (when the fragment is empty: "")
  Origin origin() const;

  // URL API setters. Like the API, they ignore input that does not apply or does not parse.
  bool set_href(std::string_view input);  // false (and no change) when the input does not parse
  void set_protocol(std::string_view input);
  void set_username(std::string_view input);
  void set_password(std::string_view input);
  void set_host(std::string_view input);
  void set_hostname(std::string_view input);
  void set_port(std::string_view input);
  void set_pathname(std::string_view input);
  void set_search(std::string_view input);
  void set_hash(std::string_view input);

  friend bool operator==(const Url&, const Url&) = default;
};

// The basic URL parser with no state override: `input` read against `base` (may be null).
// Any bytes are accepted. Bytes that are not well-formed UTF-8 are read as U+FFFD, one for each
// maximal invalid subpart, as a browser decoding them would; the serialization is then ASCII
// and parses back to itself. The setters read their input the same way.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// A reference read against a base URL.
Result<Url> join_url(const Url& base, std::string_view reference);

// The URL's serialized host, or nothing when it has none.
std::optional<std::string> host_text(const Url& url);

// The path as the URL path serializer writes it (same as `pathname()`).
std::string path_text(const Url& url);

// The path's segments; a URL with an opaque path gives its one opaque text.
std::vector<std::string> path_segments(const Url& url);

// The query's pairs, read with the application/x-www-form-urlencoded parser (no query: none).
std::vector<std::pair<std::string, std::string>> query_params(const Url& url);

// Appends one pair with the application/x-www-form-urlencoded serializer: starts the query with
// the pair, or joins it to an existing one with "&".
void append_query_param(Url& url, std::string_view name, std::string_view value);

// application/x-www-form-urlencoded parser and serializer (UTF-8). The parser decodes "+" as a
// space and percent-escapes, and reads the bytes as UTF-8 with U+FFFD for invalid sequences.
// The serializer keeps ASCII alphanumerics and "*-._", writes a space as "+" and percent-encodes
// every other byte. `form_urlencoded_append` adds one pair to a serialized list, with "&" before it
// when `out` is not empty.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);
void form_urlencoded_append(std::string& out, std::string_view name, std::string_view value);

// Percent-decoding of bytes (invalid escapes are kept as they stand).
std::string percent_decode(std::string_view input);

// The percent-decoded bytes read as UTF-8, invalid sequences replaced with U+FFFD.
std::string percent_decode_utf8_lossy(std::string_view input);

// `input` read as UTF-8 the way the Encoding Standard's decoder does it: each maximal invalid
// subpart becomes one U+FFFD; nothing is percent-decoded.
std::string utf8_decode_lossy(std::string_view input);

// The special scheme's default port, if `scheme` is special and has one.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The host parser (not opaque: domain to ASCII, IPv4, IPv6; opaque: the opaque-host parser).
// The result is the serialized host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with UTS #46 as browsers use it (nontransitional, CheckBidi, CheckJoiners,
// no STD3 rules, no DNS length check), then the forbidden-domain-code-point check.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace dulvo::url
