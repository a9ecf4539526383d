// The URL record's serializer, getters, setters and origin, and the library's entry points.

#include "url/url.h"

#include <charconv>

#include "url/url_internal.h"

namespace dulvo::url {

using detail::State;

namespace {

void append_port(std::string& out, uint16_t port) {
  char digits[5];
  const auto r = std::to_chars(digits, digits + sizeof digits, port);
  out.append(digits, r.ptr);
}

void append_path(std::string& out, const Url& url) {
  if (url.has_opaque_path) {
    out.append(url.opaque_path);
    return;
  }
  for (const std::string& segment : url.path) {
    out.push_back('/');
    out.append(segment);
  }
}

// A URL cannot have a username/password/port.
bool cannot_have_credentials_or_port(const Url& url) {
  return !url.host || url.host->empty() || url.scheme == "file";
}

Origin opaque_origin() { return Origin{}; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Origin

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out;
  out.reserve(scheme.size() + host.size() + 9);
  out.append(scheme).append("://").append(host);
  if (port) {
    out.push_back(':');
    append_port(out, *port);
  }
  return out;
}

bool Origin::same_origin(const Origin& other) const {
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host && port == other.port;
}

// ---------------------------------------------------------------------------------------------
// Url

bool Url::is_special() const { return is_special_scheme(scheme); }

bool Url::includes_credentials() const { return !username.empty() || !password.empty(); }

std::string Url::href(bool exclude_fragment) const {
  std::string out;
  size_t estimate = scheme.size() + 1 + opaque_path.size();
  if (host) estimate += 2 + host->size() + username.size() + password.size() + 8;
  for (const std::string& segment : path) estimate += segment.size() + 1;
  if (query) estimate += query->size() + 1;
  if (fragment && !exclude_fragment) estimate += fragment->size() + 1;
  out.reserve(estimate + 2);

  out.append(scheme).push_back(':');
  if (host) {
    out.append("//");
    if (includes_credentials()) {
      out.append(username);
      if (!password.empty()) out.append(":").append(password);
      out.push_back('@');
    }
    out.append(*host);
    if (port) {
      out.push_back(':');
      append_port(out, *port);
    }
  }
  // Keeps a path such as "//x" from reading back as a host.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out.append("/.");
  append_path(out, *this);
  if (query) out.append("?").append(*query);
  if (!exclude_fragment && fragment) out.append("#").append(*fragment);
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
  if (!host) return {};
  std::string out = *host;
  if (port) {
    out.push_back(':');
    append_port(out, *port);
  }
  return out;
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_text() const {
  std::string out;
  if (port) append_port(out, *port);
  return out;
}

std::string Url::pathname() const {
  std::string out;
  append_path(out, *this);
  return out;
}

std::string Url::search() const {
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

Origin Url::origin() const {
  switch (detail::scheme_type(scheme)) {
    case detail::SchemeType::http:
    case detail::SchemeType::https:
    case detail::SchemeType::ws:
    case detail::SchemeType::wss:
    case detail::SchemeType::ftp: {
      Origin o;
      o.opaque = false;
      o.scheme = scheme;
      o.host = host.value_or(std::string());
      o.port = port;
      return o;
    }
    case detail::SchemeType::file:
      // Left to the implementation by the standard; like browsers, we make it opaque.
      return opaque_origin();
    case detail::SchemeType::not_special:
      break;
  }
  if (scheme == "blob") {
    // No blob URL store here: the origin is that of the URL the path names, when that is http(s).
    Url path_url;
    if (detail::basic_url_parse(pathname(), nullptr, path_url, std::nullopt) != nullptr)
      return opaque_origin();
    const auto type = detail::scheme_type(path_url.scheme);
    if (type == detail::SchemeType::http || type == detail::SchemeType::https) return path_url.origin();
  }
  return opaque_origin();
}

bool Url::set_href(std::string_view input) {
  Url parsed;
  if (detail::basic_url_parse(input, nullptr, parsed, std::nullopt) != nullptr) return false;
  *this = std::move(parsed);
  return true;
}

void Url::set_protocol(std::string_view input) {
  std::string value(input);
  value.push_back(':');
  (void)detail::basic_url_parse(value, nullptr, *this, State::scheme_start);  // failure leaves it as is
}

void Url::set_username(std::string_view input) {
  if (cannot_have_credentials_or_port(*this)) return;
  std::string storage;
  const std::string_view value = detail::as_scalar_values(input, storage);
  username.clear();
  detail::percent_encode_append(username, value, detail::kUserinfoSet);
}

void Url::set_password(std::string_view input) {
  if (cannot_have_credentials_or_port(*this)) return;
  std::string storage;
  const std::string_view value = detail::as_scalar_values(input, storage);
  password.clear();
  detail::percent_encode_append(password, value, detail::kUserinfoSet);
}

void Url::set_host(std::string_view input) {
  if (has_opaque_path) return;
  (void)detail::basic_url_parse(input, nullptr, *this, State::host);
}

void Url::set_hostname(std::string_view input) {
  if (has_opaque_path) return;
  (void)detail::basic_url_parse(input, nullptr, *this, State::hostname);
}

void Url::set_port(std::string_view input) {
  if (cannot_have_credentials_or_port(*this)) return;
  if (input.empty()) {
    port.reset();
    return;
  }
  (void)detail::basic_url_parse(input, nullptr, *this, State::port);
}

void Url::set_pathname(std::string_view input) {
  if (has_opaque_path) return;
  path.clear();
  (void)detail::basic_url_parse(input, nullptr, *this, State::path_start);
}

void Url::set_search(std::string_view input) {
  if (input.empty()) {
    query.reset();
    return;
  }
  if (input.front() == '?') input.remove_prefix(1);
  query.emplace();
  (void)detail::basic_url_parse(input, nullptr, *this, State::query);
}

void Url::set_hash(std::string_view input) {
  if (input.empty()) {
    fragment.reset();
    return;
  }
  if (input.front() == '#') input.remove_prefix(1);
  fragment.emplace();
  (void)detail::basic_url_parse(input, nullptr, *this, State::fragment);
}

// ---------------------------------------------------------------------------------------------
// Entry points

Result<Url> parse(std::string_view input, const Url* base) {
  // Parsed in place and returned as the same object, so that the URL is never moved.
  Result<Url> result{Url{}};
  if (detail::Failure failure = detail::basic_url_parse(input, base, result.value(), std::nullopt)) {
    result = make_error(failure);
  }
  return result;
}

Result<Url> join_url(const Url& base, std::string_view reference) { return parse(reference, &base); }

std::optional<std::string> host_text(const Url& url) { return url.host; }

std::string path_text(const Url& url) { return url.pathname(); }

std::vector<std::string> path_segments(const Url& url) {
  if (url.has_opaque_path) return {url.opaque_path};
  return url.path;
}

std::vector<std::pair<std::string, std::string>> query_params(const Url& url) {
  if (!url.query) return {};
  return form_urlencoded_parse(*url.query);
}

void append_query_param(Url& url, std::string_view name, std::string_view value) {
  if (!url.query) url.query.emplace();
  form_urlencoded_append(*url.query, name, value);
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  return detail::default_port_of(detail::scheme_type(scheme));
}

bool is_special_scheme(std::string_view scheme) {
  return detail::scheme_type(scheme) != detail::SchemeType::not_special;
}

}  // namespace dulvo::url
