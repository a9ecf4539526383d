#include "context/capability.h"

#include "context/permissions.h"

namespace dulvo::context {
namespace {

// Length of the UTF-8 sequence starting with `lead`; a stray byte counts as one character.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

std::size_t next_char(std::string_view s, std::size_t i) {
  const std::size_t n = sequence_length(static_cast<unsigned char>(s[i]));
  std::size_t j = i + 1;
  while (j < s.size() && j < i + n && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
  return j;
}

bool origin_matches(const GrantOrigin& grant, const CallerOrigin& caller) {
  if (grant.kind == GrantOrigin::Kind::Local) return caller.kind == CallerOrigin::Kind::Local;
  if (caller.kind != CallerOrigin::Kind::Remote || !caller.url || !grant.remote) return false;
  return grant.remote->compiled->test(*caller.url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const GlobPattern& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

CommandGrant main_window_grant(GrantOrigin origin) {
  CommandGrant grant;
  grant.origin = std::move(origin);
  grant.windows.emplace_back(MAIN_WINDOW_LABEL);
  return grant;
}

}  // namespace

GlobPattern::GlobPattern(std::string_view pattern) : source_(pattern) {}

bool GlobPattern::matches(std::string_view label) const {
  // Greedy match with one backtrack point: the last `*` seen.
  const std::string_view p = source_;
  std::size_t pi = 0, li = 0;
  std::size_t star = std::string_view::npos, star_label = 0;
  while (li < label.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_label = li;
    } else if (pi < p.size() && p[pi] == '?') {
      ++pi;
      li = next_char(label, li);
    } else if (pi < p.size() && p[pi] == label[li]) {
      ++pi;
      ++li;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      li = star_label = next_char(label, star_label);
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

Result<RemotePattern> capability_remote_url_pattern(std::string_view text) {
  auto parsed = url::parse_constructor_string(text);
  if (!parsed) return make_error(parsed.error());
  url::UrlPatternInit init = std::move(parsed.value());
  // emplace, not assignment: assigning a literal to an engaged optional<string> trips a false
  // -Wrestrict in GCC 12 at -O3.
  if (!init.search || init.search->empty()) init.search.emplace("*");
  if (!init.hash || init.hash->empty()) init.hash.emplace("*");
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname.emplace("*");
  auto compiled = url::UrlPattern::create(init);
  if (!compiled) return make_error(compiled.error());
  return RemotePattern{std::make_shared<const url::UrlPattern>(std::move(compiled.value())),
                       std::string(text)};
}

Result<CapabilityTable> build_capability_table(std::string_view dashboard_origin) {
  const std::string remote_text = std::string(dashboard_origin) + "/*";
  CapabilityTable table;
  for (std::string_view command : APP_COMMANDS) {
    std::vector<CommandGrant> grants;
    grants.push_back(main_window_grant(GrantOrigin::local()));
    if (command != "start_url") {
      // Each remote grant owns the pattern built for it.
      auto pattern = capability_remote_url_pattern(remote_text);
      if (!pattern) return make_error(pattern.error());
      grants.push_back(main_window_grant(GrantOrigin::remote_pattern(std::move(pattern.value()))));
    }
    table.granted.emplace(command, std::move(grants));
  }
  return table;
}

std::optional<std::vector<const CommandGrant*>> matching_grants(const CapabilityTable& table,
                                                                std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const CallerOrigin& caller) {
  const std::string key(command);
  if (const auto denied = table.denied.find(key); denied != table.denied.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (origin_matches(grant.origin, caller)) return std::nullopt;
    }
  }
  const auto granted = table.granted.find(key);
  if (granted == table.granted.end()) return std::nullopt;
  std::vector<const CommandGrant*> kept;
  for (const CommandGrant& grant : granted->second) {
    if (!origin_matches(grant.origin, caller)) continue;
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label)) {
      kept.push_back(&grant);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string acl_refusal(std::string_view command) {
  // Appended piecewise: `"literal" + std::string` trips a false -Wrestrict in GCC 12 at -O3.
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

}  // namespace dulvo::context
