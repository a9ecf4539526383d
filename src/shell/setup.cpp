#include "shell/setup.h"

#include <optional>
#include <string>
#include <utility>

#include "context/app_config.h"
#include "desktop/autostart.h"
#include "desktop/deep_link.h"
#include "shell/downloads.h"
#include "shell/logic/config_files.h"
#include "shell/navigation.h"
#include "shell/page_script.h"
#include "shell/shell_state.h"
#include "shell/signin_return.h"
#include "shell/tray.h"
#include "shell/updates.h"

namespace dulvo::shell {
namespace {

constexpr window_shell::Rgba BACKGROUND{22, 22, 24, 255};

window_shell::WindowConfig main_window_config(bool hidden) {
  window_shell::WindowConfig config;
  config.label = "main";
  config.content = window_shell::WindowContent::app_page("index.html");
  config.title = std::string(context::PRODUCT_NAME);
  config.inner_size = window_shell::Size{1320, 840};
  config.min_inner_size = window_shell::Size{980, 620};
  config.center = true;
  config.visible = !hidden;
  config.background_color = BACKGROUND;
  config.initialization_script = std::string(page_script());
  config.command_channel = true;
  return config;
}

}  // namespace

Status setup_app(window_shell::App& app, SetupCaptures captures) {
  // The remembered page: any failure to read it simply means none.
  std::optional<std::string> last_page;
  if (auto path = config_file_path(app.config_dir(), LAST_PAGE_FILE)) last_page = read_last_page(*path);

  app.manage(Shell(captures.home_url, std::move(last_page)));

  // The desktop learns at every start that this program handles its URL schemes; without that a
  // sign-in link may not reach it, but the program runs on.
  const desktop::DeepLinks& deep_links = app.state<desktop::DeepLinks>();
  for (const std::string& scheme : deep_links.schemes()) {
    if (!deep_links.register_url_scheme(app, scheme)) break;
  }
  app.listen_app_event(std::string(desktop::DEEP_LINK_EVENT),
                       [app](std::string_view payload) { on_auth_deep_link(app, payload); });

  // Launch at login goes on by itself once, at the very first start; the marker is written first,
  // so neither a failed enable nor the user's later choice is ever undone.
  const desktop::Autostart& login = desktop::autostart(app);
  if (mark_once(app.config_dir(), AUTOSTART_MARKER)) (void)login.enable();

  window_shell::WindowConfig config = main_window_config(captures.hidden);
  config.navigation_hook = navigation_hook(app, captures.home_url);
  config.new_window_hook = new_window_hook(app, captures.home_url);
  config.download_hook = download_hook(app);
  config.popup_navigation_hook = popup_navigation_hook();
  auto window = app.create_window(std::move(config));
  if (!window) return make_error(window.error());
  // Started in the tray (at login, say): no window maps to end the launch's startup sequence.
  if (captures.hidden) app.end_startup({});

  // Close-to-tray: closing the window hides it; the program lives on in the tray.
  (void)window->on_window_event([app](window_shell::WindowEvent& event) { on_close_requested(app, event); });

  // The tray's check mark starts as launch at login stands now (unchecked when that is unknown).
  const Result<bool> enabled = login.is_enabled();
  const bool autostart_on = enabled && enabled.value();

  // The menu and the tray icon; either failing fails setup.
  Status tray = build_tray(app, autostart_on);
  if (!tray.ok()) return tray;

  // 11. The update loop, for the life of the process.
  run_update_loop(app);
  return Ok{};
}

}  // namespace dulvo::shell
