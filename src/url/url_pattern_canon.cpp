// The encoding callbacks: each fixed text of a component is canonicalized the way the URL parser
// would write it, through a dummy URL and the URL library's setters. Where the standard needs the
// parser's failure, which the setters swallow, the state's few steps are written out here over the
// same host parser.
#include <algorithm>
#include <optional>
#include <string>

#include "url/url.h"
#include "url/url_pattern_internal.h"

namespace dulvo::url::pattern_internal {
namespace {

Url create_a_dummy_url() {
  Result<Url> dummy = parse("https://dummy.invalid/");
  return dummy ? std::move(dummy.value()) : Url{};
}

// The basic URL parser drops every ASCII tab and newline before any state runs.
std::string remove_ascii_tab_or_newline(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

Error canonicalization_error(std::string_view component, std::string_view value) {
  return make_error("invalid " + std::string(component) + " \"" + std::string(value) + "\"");
}

bool is_ascii_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // A whole URL, not the protocol setter: the setter's state override refuses changes between
  // special and non-special schemes that a pattern may well make.
  Result<Url> parse_result = parse(std::string(value) + "://dummy.invalid/");
  if (!parse_result) return canonicalization_error("protocol", value);
  return parse_result->scheme;
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy_url = create_a_dummy_url();
  dummy_url.set_username(value);
  return dummy_url.username;
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy_url = create_a_dummy_url();
  dummy_url.set_password(value);
  return dummy_url.password;
}

// The host state with the hostname state override, on the special dummy URL.
Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string input = remove_ascii_tab_or_newline(value);
  std::string buffer;
  bool inside_brackets = false;
  for (const char c : input) {
    if (c == ':' && !inside_brackets) return canonicalization_error("hostname", value);
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer.push_back(c);
  }
  if (buffer.empty()) return canonicalization_error("hostname", value);
  Result<std::string> host = parse_host(buffer, false);
  if (!host) return canonicalization_error("hostname", value);
  return std::move(host.value());
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
      return canonicalization_error("IPv6 hostname", value);
    }
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

namespace {

// The port state with a state override, on the dummy URL whose scheme is `scheme`.
Result<std::string> canonicalize_port_with_scheme(std::string_view port_value, std::string_view scheme) {
  if (port_value.empty()) return std::string();
  const std::string input = remove_ascii_tab_or_newline(port_value);
  std::size_t digits = 0;
  while (digits < input.size() && input[digits] >= '0' && input[digits] <= '9') ++digits;
  // The override stops at the first non-digit; with no digit before it the parse fails.
  if (digits == 0) return canonicalization_error("port", port_value);
  unsigned long port = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    port = port * 10 + static_cast<unsigned long>(input[i] - '0');
    if (port > 65535) return canonicalization_error("port", port_value);
  }
  const std::optional<uint16_t> default_port_value = default_port(scheme);
  if (default_port_value && static_cast<unsigned long>(*default_port_value) == port) return std::string();
  return std::to_string(port);
}

}  // namespace

// Without a protocol the dummy URL's scheme is empty, so no port counts as a default one.
Result<std::string> canonicalize_port(std::string_view value) {
  return canonicalize_port_with_scheme(value, "");
}

Result<std::string> canonicalize_port_for_protocol(std::string_view port_value,
                                                   std::string_view protocol_value) {
  return canonicalize_port_with_scheme(port_value, protocol_value);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // The parser would add a leading "/" to a fixed text that has none; "/-" stands in for it (the "-"
  // keeps a leading "." from reading as "/.") and comes off again below.
  std::string modified_value = leading_slash ? "" : "/-";
  modified_value += value;
  Url dummy_url = create_a_dummy_url();
  dummy_url.set_pathname(modified_value);
  std::string result = dummy_url.pathname();
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

// The opaque path state: no setter reaches it, and it never fails. It ends at "?" or "#".
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string input = remove_ascii_tab_or_newline(value);
  std::string result;
  result.reserve(input.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '?' || c == '#') break;
    if (c == ' ') {
      const bool before_query_or_fragment =
          i + 1 < input.size() && (input[i + 1] == '?' || input[i + 1] == '#');
      result += before_query_or_fragment ? "%20" : " ";
    } else if (c < 0x20 || c > 0x7E) {
      // The C0 control percent-encode set, byte by byte of the UTF-8 form.
      result.push_back('%');
      result.push_back(kHex[c >> 4]);
      result.push_back(kHex[c & 0x0F]);
    } else {
      result.push_back(static_cast<char>(c));
    }
  }
  return result;
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy_url = create_a_dummy_url();
  // The setter removes one leading "?"; the one added here is the one it removes.
  dummy_url.set_search("?" + std::string(value));
  return dummy_url.query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy_url = create_a_dummy_url();
  dummy_url.set_hash("#" + std::string(value));
  return dummy_url.fragment.value_or(std::string());
}

bool hostname_pattern_is_ipv6_address(std::string_view input) {
  // Code points: the first two are what counts, and the ones compared are ASCII.
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  if (input[0] == '{' && input[1] == '[') return true;
  if (input[0] == '\\' && input[1] == '[') return true;
  return false;
}

}  // namespace dulvo::url::pattern_internal
