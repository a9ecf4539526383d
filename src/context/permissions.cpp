#include "context/permissions.h"

#include <initializer_list>
#include <utility>

namespace dulvo::context {
namespace {

using Names = std::initializer_list<std::string_view>;

// One manifest of the catalogue: every command gets an allow-/deny- pair; `extra_stems` are
// further pairs that name a command other than their stem (the dialog's ask/confirm).
struct ManifestSpec {
  std::string_view key;
  Names commands;
  std::initializer_list<std::pair<std::string_view, std::string_view>> extra_stems;  // stem, command
  Names default_members;
};

// The window shell's own version command is called `shell_version`.
const ManifestSpec STANDARD_MANIFESTS[] = {
    {"autostart",
     {"disable", "enable", "is_enabled"},
     {},
     {"allow-enable", "allow-disable", "allow-is-enabled"}},
    {"core",
     {},
     {},
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
      "fetch_profile_identifiers", "identifier", "name", "register_listener", "remove_data_store",
      "remove_listener", "remove_profile", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", "shell_version", "version"},
     {},
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {},
     {"allow-new",
      "allow-append",
      "allow-prepend",
      "allow-insert",
      "allow-remove",
      "allow-remove-at",
      "allow-items",
      "allow-get",
      "allow-popup",
      "allow-create-default",
      "allow-set-as-app-menu",
      "allow-set-as-window-menu",
      "allow-text",
      "allow-set-text",
      "allow-is-enabled",
      "allow-set-enabled",
      "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp",
      "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked",
      "allow-set-checked",
      "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
      "resolve_external_bin"},
     {},
     {"allow-resolve-directory", "allow-resolve-external-bin", "allow-resolve", "allow-normalize",
      "allow-join", "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
      "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
      "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
      "show_menu"},
     {},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-templated", "allow-set-native-icon", "allow-set-show-menu-on-left-click",
      "allow-set-show-menu-on-right-click", "allow-show-menu", "allow-set-icon-as-template",
      "allow-set-icon-with-as-template"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
      "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
      "webview_size"},
     {},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"core:window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "request_user_attention",
      "scale_factor",
      "scene_identifier",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_fullscreen_on_monitor",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"},
     {},
     {"allow-get-all-windows",    "allow-scale-factor",
      "allow-inner-position",     "allow-outer-position",
      "allow-inner-size",         "allow-outer-size",
      "allow-is-fullscreen",      "allow-is-minimized",
      "allow-is-maximized",       "allow-is-focused",
      "allow-is-decorated",       "allow-is-resizable",
      "allow-is-maximizable",     "allow-is-minimizable",
      "allow-is-closable",        "allow-is-visible",
      "allow-is-enabled",         "allow-title",
      "allow-current-monitor",    "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position",    "allow-theme",
      "allow-is-always-on-top",   "allow-activity-name",
      "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
    {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {}, {"allow-get-current"}},
    {"dialog",
     {"message", "open", "save"},
     {{"ask", "message"}, {"confirm", "message"}},
     {"allow-message", "allow-save", "allow-open"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
     {},
     {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
      "allow-register-action-types", "allow-register-listener", "allow-remove-listener", "allow-cancel",
      "allow-get-pending", "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show",
      "allow-batch", "allow-list-channels", "allow-delete-channel", "allow-create-channel",
      "allow-permission-state"}},
    {"opener",
     {"open_path", "open_url", "reveal_item_in_dir"},
     {},
     {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
    {"process", {"exit", "restart"}, {}, {"allow-exit", "allow-restart"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {},
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    {"window-state",
     {"filename", "restore_state", "save_window_state"},
     {},
     {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
};

void add_pair(PermissionManifest& manifest, std::string_view stem, std::string_view command) {
  PermissionRule allow;
  allow.identifier = "allow-" + std::string(stem);
  allow.allowed_commands.emplace_back(command);
  PermissionRule deny;
  deny.identifier = "deny-" + std::string(stem);
  deny.denied_commands.emplace_back(command);
  const std::string allow_key = allow.identifier;
  const std::string deny_key = deny.identifier;
  manifest.permissions.emplace(allow_key, std::move(allow));
  manifest.permissions.emplace(deny_key, std::move(deny));
}

// The opener's one scoped permission: the URL kinds it may open by default.
PermissionRule default_urls_rule() {
  PermissionRule rule;
  rule.identifier = "allow-default-urls";
  rule.scope_allow = std::vector<nlohmann::json>{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return rule;
}

PermissionManifest build_manifest(const ManifestSpec& spec) {
  PermissionManifest manifest;
  for (std::string_view command : spec.commands) add_pair(manifest, permission_stem(command), command);
  for (const auto& [stem, command] : spec.extra_stems) add_pair(manifest, stem, command);
  if (spec.key == "opener") manifest.permissions.emplace("allow-default-urls", default_urls_rule());
  PermissionGroup group;
  group.name = "default";
  for (std::string_view member : spec.default_members) group.members.emplace_back(member);
  manifest.default_set = std::move(group);
  return manifest;
}

}  // namespace

std::string permission_stem(std::string_view command) {
  std::string stem(command);
  for (char& c : stem) {
    if (c == '_') c = '-';
  }
  return stem;
}

PermissionManifest app_acl_manifest() {
  PermissionManifest manifest;
  for (std::string_view command : APP_COMMANDS) add_pair(manifest, permission_stem(command), command);
  return manifest;
}

PermissionCatalogue standard_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const ManifestSpec& spec : STANDARD_MANIFESTS) catalogue.emplace(spec.key, build_manifest(spec));
  return catalogue;
}

PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  catalogue.emplace(APP_ACL_KEY, app_acl_manifest());
  catalogue.merge(standard_permission_catalogue());
  return catalogue;
}

const PermissionRule* find_permission(const PermissionCatalogue& catalogue, std::string_view manifest,
                                      std::string_view identifier) {
  const auto m = catalogue.find(std::string(manifest));
  if (m == catalogue.end()) return nullptr;
  const auto p = m->second.permissions.find(std::string(identifier));
  return p == m->second.permissions.end() ? nullptr : &p->second;
}

}  // namespace dulvo::context
