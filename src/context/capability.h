// Which page may call which command in which window: the capability table the command channel
// consults before it reads any argument, the remote origin pattern and the label globs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "url/url.h"
#include "url/url_pattern.h"

namespace dulvo::context {

// A whole-label, case-sensitive glob: `*` any run of characters, `?` exactly one character;
// everything else stands for itself. Compiled once, matched without allocating.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

struct RemotePattern {
  std::shared_ptr<const url::UrlPattern> compiled;  // shared read-only between copies
  std::string source;
};

struct GrantOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<RemotePattern> remote;  // set for Remote

  static GrantOrigin local() { return {}; }
  static GrantOrigin remote_pattern(RemotePattern pattern) { return {Kind::Remote, std::move(pattern)}; }
};

// The calling page as the window shell classified it.
struct CallerOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Remote;
  // Remote: the page's URL. Absent for an opaque origin (a sandboxed frame), which no remote
  // pattern matches.
  std::optional<url::Url> url;

  static CallerOrigin local() { return {Kind::Local, std::nullopt}; }
  static CallerOrigin remote(url::Url page_url) { return {Kind::Remote, std::move(page_url)}; }
  static CallerOrigin opaque() { return {Kind::Remote, std::nullopt}; }
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<GlobPattern> windows;   // against the label of the window holding the web view
  std::vector<GlobPattern> webviews;  // against the label of the calling web view
  std::optional<std::string> scope;   // no grant of this program carries one
};

struct CapabilityTable {
  std::map<std::string, std::vector<CommandGrant>> granted;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// The only window the program creates.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// A pattern text (for example the dashboard origin followed by "/*") as a remote pattern:
// search, hash and a bare "/" path widened to "*"; absent components become "*" and a
// hostname without a port admits only the default port.
Result<RemotePattern> capability_remote_url_pattern(std::string_view text);

// The four dashboard commands for the app-local origin and `dashboard_origin` + "/*", and
// `start_url` for the app-local origin only; all in window `main`.
Result<CapabilityTable> build_capability_table(std::string_view dashboard_origin);

// The grants that admit one invocation, in table order, or nothing when it is refused.
std::optional<std::vector<const CommandGrant*>> matching_grants(const CapabilityTable& table,
                                                                std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const CallerOrigin& caller);

// "Command {} not allowed by ACL", with the name exactly as the page sent it.
std::string acl_refusal(std::string_view command);

}  // namespace dulvo::context
