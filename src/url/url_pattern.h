// WHATWG URL Pattern Standard: constructor strings and init records, the pattern parser, the
// per-component regular expressions, and matching URLs against a compiled pattern.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "url/url.h"

namespace dulvo::url {

// The URLPatternInit dictionary: absent members are "not given".
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
  std::optional<std::string> base_url;
  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;  // the standard's default: case-sensitive
};

// One component's match: the matched input and its named groups (absent for an unmatched
// optional group).
struct UrlPatternComponentResult {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
  // What exec() was given: the input (a URL string or an init), then the base URL string if any.
  std::vector<std::variant<std::string, UrlPatternInit>> inputs;
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// The standard's "parse a constructor string" (no base URL applied): the init it yields.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

class UrlPattern {
 public:
  // new URLPattern(input, baseURL?, options)
  static Result<UrlPattern> create(std::string_view input, std::optional<std::string_view> base_url,
                                   UrlPatternOptions options = {});
  // new URLPattern(init, options)
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

  // The standard's test with a parsed URL as input. Never recompiles.
  bool test(const Url& url) const;
  // test() and exec() with the API's inputs; a URL or base that does not parse gives false/nothing.
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const UrlPatternInit& input) const;
  std::optional<UrlPatternResult> exec(std::string_view input,
                                       std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

  // The component pattern strings (the API's getters).
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

 private:
  struct Impl;
  explicit UrlPattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dulvo::url
