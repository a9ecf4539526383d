// The permission vocabulary the window shell holds for page commands: the program's own set
// (`__app-acl__`) and the standard catalogue of the shell's command groups and facilities.
// Reference data only: nothing here grants a command (the capability table does).
#pragma once

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulvo::context {

struct PermissionRule {
  std::string identifier;  // equal to the rule's key in its manifest
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::string> description;
};

struct PermissionGroup {
  std::string name;
  std::string description;
  // Identifiers of the same manifest, or "manifest:set" names of another manifest's set.
  std::vector<std::string> members;
};

// std::map over std::string orders keys byte-wise, a prefix before its extensions.
struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionRule> permissions;
  std::map<std::string, PermissionGroup> named_sets;
};

using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// The shell's key for commands that belong to no facility: the program's own.
inline constexpr std::string_view APP_ACL_KEY = "__app-acl__";

// The program's page commands, in byte order.
inline constexpr std::array<std::string_view, 5> APP_COMMANDS = {"notify", "open_external", "remember_page",
                                                                 "set_badge", "start_url"};

// The command name with each underscore turned into a hyphen: `open_external` → `open-external`.
std::string permission_stem(std::string_view command);

// An allow-/deny- pair for every command, nothing else: no default set, no scopes.
PermissionManifest app_acl_manifest();

// The catalogue of the shell's command groups (`core`, `core:*`) and facilities, without
// `__app-acl__`.
PermissionCatalogue standard_permission_catalogue();

// `__app-acl__` and then the standard catalogue: what the application context carries.
PermissionCatalogue build_permission_catalogue();

// The rule named by manifest key and identifier together, or null.
const PermissionRule* find_permission(const PermissionCatalogue& catalogue, std::string_view manifest,
                                      std::string_view identifier);

}  // namespace dulvo::context
