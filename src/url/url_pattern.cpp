// URL patterns: processing an init, creating a pattern from its components, and matching URLs,
// URL strings and inits against it.
#include "url/url_pattern.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "url/url_pattern_internal.h"

namespace dulvo::url {

namespace pattern_internal {

struct PatternComponents {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

}  // namespace pattern_internal

namespace pi = pattern_internal;

struct UrlPattern::Impl {
  pi::PatternComponents components;
};

namespace {

enum class InitType { Pattern, Url };

// Strings from outside are USVStrings: invalid UTF-8 becomes U+FFFD.
std::string scalar_values(std::string_view text) {
  return pi::is_valid_utf8(text) ? std::string(text) : pi::to_scalar_value_string(text);
}

void to_scalar_values(std::optional<std::string>& member) {
  if (member && !pi::is_valid_utf8(*member)) member = pi::to_scalar_value_string(*member);
}

UrlPatternInit scalar_values(const UrlPatternInit& init) {
  UrlPatternInit out = init;
  for (std::optional<std::string>* member :
       {&out.protocol, &out.username, &out.password, &out.hostname, &out.port, &out.pathname, &out.search,
        &out.hash, &out.base_url}) {
    to_scalar_values(*member);
  }
  return out;
}

std::string process_a_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return pi::escape_pattern_string(input);
}

bool is_an_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  if (input[0] == '\\' && input[1] == '/') return true;
  if (input[0] == '{' && input[1] == '/') return true;
  return false;
}

Result<std::string> process_protocol_for_init(std::string_view value, InitType type) {
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.back() == ':') stripped_value.remove_suffix(1);
  if (type == InitType::Pattern) return std::string(stripped_value);
  return pi::canonicalize_protocol(stripped_value);
}

Result<std::string> process_username_for_init(std::string_view value, InitType type) {
  if (type == InitType::Pattern) return std::string(value);
  return pi::canonicalize_username(value);
}

Result<std::string> process_password_for_init(std::string_view value, InitType type) {
  if (type == InitType::Pattern) return std::string(value);
  return pi::canonicalize_password(value);
}

Result<std::string> process_hostname_for_init(std::string_view value, InitType type) {
  if (type == InitType::Pattern) return std::string(value);
  return pi::canonicalize_hostname(value);
}

Result<std::string> process_port_for_init(std::string_view port_value, std::string_view protocol_value,
                                          InitType type) {
  if (type == InitType::Pattern) return std::string(port_value);
  return pi::canonicalize_port_for_protocol(port_value, protocol_value);
}

Result<std::string> process_pathname_for_init(std::string_view pathname_value,
                                              std::string_view protocol_value, InitType type) {
  if (type == InitType::Pattern) return std::string(pathname_value);
  // No protocol given counts as special: the common pathname canonicalization.
  if (is_special_scheme(protocol_value) || protocol_value.empty())
    return pi::canonicalize_pathname(pathname_value);
  return pi::canonicalize_opaque_pathname(pathname_value);
}

Result<std::string> process_search_for_init(std::string_view value, InitType type) {
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.front() == '?') stripped_value.remove_prefix(1);
  if (type == InitType::Pattern) return std::string(stripped_value);
  return pi::canonicalize_search(stripped_value);
}

Result<std::string> process_hash_for_init(std::string_view value, InitType type) {
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.front() == '#') stripped_value.remove_prefix(1);
  if (type == InitType::Pattern) return std::string(stripped_value);
  return pi::canonicalize_hash(stripped_value);
}

Status assign(std::optional<std::string>& slot, Result<std::string> value) {
  if (!value) return Error{value.error()};
  slot = std::move(value.value());
  return Ok{};
}

// `result` holds the starting values of the components (none for a pattern, "" for a URL).
Result<UrlPatternInit> process_a_url_pattern_init(const UrlPatternInit& init, InitType type,
                                                  UrlPatternInit result) {
  result.base_url.reset();
  std::optional<Url> base_url;
  if (init.base_url) {
    // A component the init gives, or one more specific than it, is never taken from the base.
    Result<Url> parsed = parse(*init.base_url);
    if (!parsed) return make_error("invalid base URL \"" + *init.base_url + "\"");
    base_url = std::move(parsed.value());
    const Url& base = *base_url;
    if (!init.protocol) result.protocol = process_a_base_url_string(base.scheme, type);
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = process_a_base_url_string(base.username, type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = process_a_base_url_string(base.password, type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_a_base_url_string(base.host.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
      result.port = base.port ? std::to_string(*base.port) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_a_base_url_string(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_a_base_url_string(base.query.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = process_a_base_url_string(base.fragment.value_or(std::string()), type);
    }
  }
  if (init.protocol) {
    if (Status s = assign(result.protocol, process_protocol_for_init(*init.protocol, type)); !s)
      return Error{s.error()};
  }
  if (init.username) {
    if (Status s = assign(result.username, process_username_for_init(*init.username, type)); !s)
      return Error{s.error()};
  }
  if (init.password) {
    if (Status s = assign(result.password, process_password_for_init(*init.password, type)); !s)
      return Error{s.error()};
  }
  if (init.hostname) {
    if (Status s = assign(result.hostname, process_hostname_for_init(*init.hostname, type)); !s)
      return Error{s.error()};
  }
  const std::string result_protocol_string = result.protocol.value_or(std::string());
  if (init.port) {
    if (Status s = assign(result.port, process_port_for_init(*init.port, result_protocol_string, type)); !s) {
      return Error{s.error()};
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base_url && !base_url->has_opaque_path && !is_an_absolute_pathname(pathname, type)) {
      // A relative pathname replaces the base path's last segment.
      const std::string base_url_path = process_a_base_url_string(base_url->pathname(), type);
      const std::size_t slash_index = base_url_path.rfind('/');
      if (slash_index != std::string::npos) pathname = base_url_path.substr(0, slash_index + 1) + pathname;
    }
    if (Status s = assign(result.pathname, process_pathname_for_init(pathname, result_protocol_string, type));
        !s) {
      return Error{s.error()};
    }
  }
  if (init.search) {
    if (Status s = assign(result.search, process_search_for_init(*init.search, type)); !s)
      return Error{s.error()};
  }
  if (init.hash) {
    if (Status s = assign(result.hash, process_hash_for_init(*init.hash, type)); !s) return Error{s.error()};
  }
  return result;
}

Result<pi::Component> compile_component(std::string_view name, const std::string& input,
                                        pi::EncodingCallback encoding_callback, const pi::Options& options) {
  Result<pi::Component> component = pi::Component::compile(input, encoding_callback, options);
  if (!component) return make_error(std::string(name) + " pattern \"" + input + "\": " + component.error());
  return component;
}

// The component texts of one input, viewed without copying where the input allows it.
struct ComponentInputs {
  std::string_view protocol, username, password, hostname, port, pathname, search, hash;
};

bool match_components(const pi::PatternComponents& impl, const ComponentInputs& inputs,
                      UrlPatternResult* result) {
  const auto component_result = [&](UrlPatternComponentResult UrlPatternResult::*member) {
    return result != nullptr ? &(result->*member) : nullptr;
  };
  return impl.protocol.match(inputs.protocol, component_result(&UrlPatternResult::protocol)) &&
         impl.username.match(inputs.username, component_result(&UrlPatternResult::username)) &&
         impl.password.match(inputs.password, component_result(&UrlPatternResult::password)) &&
         impl.hostname.match(inputs.hostname, component_result(&UrlPatternResult::hostname)) &&
         impl.port.match(inputs.port, component_result(&UrlPatternResult::port)) &&
         impl.pathname.match(inputs.pathname, component_result(&UrlPatternResult::pathname)) &&
         impl.search.match(inputs.search, component_result(&UrlPatternResult::search)) &&
         impl.hash.match(inputs.hash, component_result(&UrlPatternResult::hash));
}

// The URL path serializer into a stack buffer: testing a URL with an ordinary path allocates nothing.
class PathnameText {
 public:
  explicit PathnameText(const Url& url) {
    if (url.has_opaque_path) {
      view_ = url.opaque_path;
      return;
    }
    std::size_t length = 0;
    for (const std::string& segment : url.path) length += 1 + segment.size();
    char* out = inline_.data();
    if (length > inline_.size()) {
      heap_.resize(length);
      out = heap_.data();
    }
    char* cursor = out;
    for (const std::string& segment : url.path) {
      *cursor++ = '/';
      cursor = std::copy(segment.begin(), segment.end(), cursor);
    }
    view_ = std::string_view(out, length);
  }
  PathnameText(const PathnameText&) = delete;
  PathnameText& operator=(const PathnameText&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::array<char, 256> inline_;  // only the first view_.size() bytes are written
  std::string heap_;
  std::string_view view_;
};

bool match_url(const pi::PatternComponents& impl, const Url& url, UrlPatternResult* result) {
  std::array<char, 8> port_text{};
  std::size_t port_length = 0;
  if (url.port) {
    const auto converted = std::to_chars(port_text.data(), port_text.data() + port_text.size(), *url.port);
    port_length = static_cast<std::size_t>(converted.ptr - port_text.data());
  }
  const PathnameText pathname(url);
  const ComponentInputs inputs{url.scheme,
                               url.username,
                               url.password,
                               url.host ? std::string_view(*url.host) : std::string_view(),
                               std::string_view(port_text.data(), port_length),
                               pathname.view(),
                               url.query ? std::string_view(*url.query) : std::string_view(),
                               url.fragment ? std::string_view(*url.fragment) : std::string_view()};
  return match_components(impl, inputs, result);
}

bool match_string(const pi::PatternComponents& impl, std::string_view input,
                  std::optional<std::string_view> base_url_string, UrlPatternResult* result) {
  std::optional<Url> base_url;
  if (base_url_string) {
    Result<Url> parsed_base = parse(scalar_values(*base_url_string));
    if (!parsed_base) return false;
    base_url = std::move(parsed_base.value());
  }
  const std::string input_text = scalar_values(input);
  Result<Url> url = parse(input_text, base_url ? &*base_url : nullptr);
  if (!url) return false;
  if (!match_url(impl, *url, result)) return false;
  if (result != nullptr) {
    result->inputs.emplace_back(input_text);
    if (base_url_string) result->inputs.emplace_back(scalar_values(*base_url_string));
  }
  return true;
}

bool match_init(const pi::PatternComponents& impl, const UrlPatternInit& input, UrlPatternResult* result) {
  UrlPatternInit empty_components;
  for (std::optional<std::string>* member :
       {&empty_components.protocol, &empty_components.username, &empty_components.password,
        &empty_components.hostname, &empty_components.port, &empty_components.pathname,
        &empty_components.search, &empty_components.hash}) {
    *member = std::string();
  }
  // An init that cannot be processed matches nothing.
  const UrlPatternInit input_init = scalar_values(input);
  Result<UrlPatternInit> apply_result =
      process_a_url_pattern_init(input_init, InitType::Url, empty_components);
  if (!apply_result) return false;
  const UrlPatternInit& applied = *apply_result;
  const ComponentInputs inputs{*applied.protocol, *applied.username, *applied.password, *applied.hostname,
                               *applied.port,     *applied.pathname, *applied.search,   *applied.hash};
  if (!match_components(impl, inputs, result)) return false;
  if (result != nullptr) result->inputs.emplace_back(input_init);
  return true;
}

}  // namespace

UrlPattern::UrlPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

Result<UrlPattern> UrlPattern::create(std::string_view input, std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  Result<UrlPatternInit> init = parse_constructor_string(input);
  if (!init) return Error{init.error()};
  if (!base_url && !init->protocol)
    return make_error("a relative pattern needs a base URL: \"" + std::string(input) + "\"");
  if (base_url) init->base_url = scalar_values(*base_url);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  Result<UrlPatternInit> processed = process_a_url_pattern_init(scalar_values(init), InitType::Pattern, {});
  if (!processed) return Error{processed.error()};
  UrlPatternInit& processed_init = *processed;
  for (std::optional<std::string>* member :
       {&processed_init.protocol, &processed_init.username, &processed_init.password,
        &processed_init.hostname, &processed_init.port, &processed_init.pathname, &processed_init.search,
        &processed_init.hash}) {
    if (!*member) *member = "*";
  }
  if (is_special_scheme(*processed_init.protocol)) {
    const std::optional<uint16_t> port = default_port(*processed_init.protocol);
    if (port && *processed_init.port == std::to_string(*port)) processed_init.port = std::string();
  }

  Result<pi::Component> protocol = compile_component("protocol", *processed_init.protocol,
                                                     pi::canonicalize_protocol, pi::default_options());
  if (!protocol) return Error{protocol.error()};
  Result<pi::Component> username = compile_component("username", *processed_init.username,
                                                     pi::canonicalize_username, pi::default_options());
  if (!username) return Error{username.error()};
  Result<pi::Component> password = compile_component("password", *processed_init.password,
                                                     pi::canonicalize_password, pi::default_options());
  if (!password) return Error{password.error()};
  const bool ipv6 = pi::hostname_pattern_is_ipv6_address(*processed_init.hostname);
  Result<pi::Component> hostname = compile_component(
      "hostname", *processed_init.hostname, ipv6 ? pi::canonicalize_ipv6_hostname : pi::canonicalize_hostname,
      pi::hostname_options());
  if (!hostname) return Error{hostname.error()};
  Result<pi::Component> port =
      compile_component("port", *processed_init.port, pi::canonicalize_port, pi::default_options());
  if (!port) return Error{port.error()};

  pi::Options compile_options = pi::default_options();
  compile_options.ignore_case = options.ignore_case;
  std::optional<Result<pi::Component>> pathname;
  if (pi::protocol_component_matches_a_special_scheme(*protocol)) {
    pi::Options path_compile_options = pi::pathname_options();
    path_compile_options.ignore_case = options.ignore_case;
    pathname.emplace(compile_component("pathname", *processed_init.pathname, pi::canonicalize_pathname,
                                       path_compile_options));
  } else {
    pathname.emplace(compile_component("pathname", *processed_init.pathname, pi::canonicalize_opaque_pathname,
                                       compile_options));
  }
  if (!*pathname) return Error{pathname->error()};
  Result<pi::Component> search =
      compile_component("search", *processed_init.search, pi::canonicalize_search, compile_options);
  if (!search) return Error{search.error()};
  Result<pi::Component> hash =
      compile_component("hash", *processed_init.hash, pi::canonicalize_hash, compile_options);
  if (!hash) return Error{hash.error()};

  auto impl = std::unique_ptr<Impl>(new Impl{pi::PatternComponents{
      std::move(protocol.value()), std::move(username.value()), std::move(password.value()),
      std::move(hostname.value()), std::move(port.value()), std::move(pathname->value()),
      std::move(search.value()), std::move(hash.value())}});
  return UrlPattern(std::move(impl));
}

bool UrlPattern::test(const Url& url) const { return match_url(impl_->components, url, nullptr); }

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  return match_string(impl_->components, input, base_url, nullptr);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
  return match_init(impl_->components, input, nullptr);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
  UrlPatternResult result;
  if (!match_string(impl_->components, input, base_url, &result)) return std::nullopt;
  return result;
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  UrlPatternResult result;
  if (!match_init(impl_->components, input, &result)) return std::nullopt;
  return result;
}

const std::string& UrlPattern::protocol() const { return impl_->components.protocol.pattern_string(); }
const std::string& UrlPattern::username() const { return impl_->components.username.pattern_string(); }
const std::string& UrlPattern::password() const { return impl_->components.password.pattern_string(); }
const std::string& UrlPattern::hostname() const { return impl_->components.hostname.pattern_string(); }
const std::string& UrlPattern::port() const { return impl_->components.port.pattern_string(); }
const std::string& UrlPattern::pathname() const { return impl_->components.pathname.pattern_string(); }
const std::string& UrlPattern::search() const { return impl_->components.search.pattern_string(); }
const std::string& UrlPattern::hash() const { return impl_->components.hash.pattern_string(); }

bool UrlPattern::has_regexp_groups() const {
  const pi::PatternComponents& i = impl_->components;
  return i.protocol.has_regexp_groups() || i.username.has_regexp_groups() || i.password.has_regexp_groups() ||
         i.hostname.has_regexp_groups() || i.port.has_regexp_groups() || i.pathname.has_regexp_groups() ||
         i.search.has_regexp_groups() || i.hash.has_regexp_groups();
}

}  // namespace dulvo::url
