/*
 * Handles the tray side of the program: quitting, close-to-tray, and the tray's menu and icon
 * events, plus building the tray itself. `quit_program` raises `Shell::quitting` before asking the
 * app to exit. `on_close_requested` hands that flag and a set of step callbacks to
 * `close_requested`. `build_tray` wires menu events to `on_tray_menu_event` and icon events to
 * `on_tray_icon_event`.
 */
#include "shell/tray.h"

#include <string>
#include <utility>

#include "context/app_config.h"
#include "desktop/autostart.h"
#include "desktop/notifications.h"
#include "shell/logic/config_files.h"
#include "shell/second_instance.h"
#include "shell/shell_state.h"

namespace dulvo::shell {
namespace {

// Launch at login as the tray item sees it.
AutostartOps autostart_ops(const window_shell::App& app) {
  // The three operations reach launch at login only through this reference.
  const desktop::Autostart& login = desktop::autostart(app);
  return AutostartOps{[&login] { return login.is_enabled(); }, [&login] { return login.enable(); },
                      [&login] { return login.disable(); }};
}

}  // namespace

void quit_program(window_shell::App& app) {
  // Raised before `exit`, so a close request that arrives during the exit reaches
  // `close_requested` with quitting true.
  shell_state(app).quitting.store(true);
  app.exit(0);
}

void on_close_requested(const window_shell::App& app, window_shell::WindowEvent& event) {
  // Every other window event passes through untouched.
  if (event.kind() != window_shell::WindowEvent::Kind::CloseRequested) return;
  Shell& shell = shell_state(app);
  CloseSteps steps;
  // False both when no tray has `TRAY_ID` and when the tray exists but cannot be shown.
  steps.tray_shown = [&app] {
    auto tray = main_tray(app);
    return tray && tray->can_be_shown();
  };
  steps.quit = [&app] {
    // `quit_program` needs a mutable handle, and the captured `app` is const, so a copy is made.
    window_shell::App running = app;
    quit_program(running);
  };
  steps.cancel_close = [&event] { event.cancel_close(); };
  // Reports false, without hiding anything, once window `main` is gone.
  steps.hide_main = [&app] {
    auto window = app.window_by_label("main");
    if (!window) return false;
    (void)window->hide();
    return true;
  };
  steps.mark_hint = [&app] { return mark_once(app.config_dir(), TRAY_HINT_MARKER); };
  steps.show_hint = [] { (void)desktop::show_notification(TRAY_HINT_TITLE, TRAY_HINT_BODY); };
  close_requested(shell.quitting.load(), steps);
}

void on_tray_menu_event(window_shell::App& app, const std::string& item_id,
                        desktop::MenuItem& autostart_item) {
  switch (tray_menu_action(item_id)) {
    case TrayAction::Open:
      focus_main_window(app);
      break;
    case TrayAction::Autostart:
      (void)autostart_item.set_checked(autostart_click(autostart_ops(app)));
      break;
    case TrayAction::Quit:
      quit_program(app);
      break;
    case TrayAction::None:
      break;
  }
}

void on_tray_icon_event(const window_shell::App& app, const desktop::TrayIconEvent& event) {
  using E = desktop::TrayIconEvent;
  IconPointerEvent pointer;
  // The kind is converted by its numeric value; button and state are mapped case by case, and any
  // button other than left or right counts as Middle.
  pointer.kind = static_cast<IconPointerEvent::Kind>(event.kind);
  pointer.button = event.button == E::Button::Left    ? IconPointerEvent::Button::Left
                   : event.button == E::Button::Right ? IconPointerEvent::Button::Right
                                                      : IconPointerEvent::Button::Middle;
  pointer.state =
      event.state == E::ButtonState::Up ? IconPointerEvent::State::Up : IconPointerEvent::State::Down;
  if (icon_event_focuses(pointer)) focus_main_window(app);
}

Status build_tray(window_shell::App& app, bool autostart_on) {
  // Items are built in menu order; the first failure returns its error, and no tray is created.
  auto open = desktop::MenuItem::item(app, std::string(MENU_OPEN), std::string(MENU_OPEN_TEXT), true);
  if (!open) return make_error(open.error());
  auto autostart = desktop::MenuItem::check(app, std::string(MENU_AUTOSTART),
                                            std::string(MENU_AUTOSTART_TEXT), true, autostart_on);
  if (!autostart) return make_error(autostart.error());
  auto separator = desktop::MenuItem::separator(app);
  if (!separator) return make_error(separator.error());
  auto quit = desktop::MenuItem::item(app, std::string(MENU_QUIT), std::string(MENU_QUIT_TEXT), true);
  if (!quit) return make_error(quit.error());

  desktop::TrayConfig config;
  config.id = std::string(TRAY_ID);
  // Without a window icon, the config's icon is left as it was.
  if (app.window_icon()) config.icon = *app.window_icon();
  config.tooltip = std::string(context::PRODUCT_NAME);
  config.menu = {*open, *autostart, *separator, *quit};
  config.right_to_left = true;  // the texts are Arabic
  // The handler keeps its own copy of the autostart item so later clicks can update its check
  // mark.
  config.on_menu_event = [autostart_item = *autostart](window_shell::App& running,
                                                       const std::string& id) mutable {
    on_tray_menu_event(running, id, autostart_item);
  };
  config.on_icon_event = [app](const desktop::TrayIconEvent& event) { on_tray_icon_event(app, event); };
  auto tray = desktop::create_tray(app, std::move(config));
  if (!tray) return make_error(tray.error());
  // The session's end (logout, a service manager's stop, kill) ends the program as quit does.
  app.on_termination_signal([](window_shell::App& running) { quit_program(running); });
  return Ok{};
}

std::optional<desktop::TrayIcon> main_tray(const window_shell::App& app) {
  // Returns nothing when no tray carries `TRAY_ID`.
  return desktop::tray_by_id(app, TRAY_ID);
}

}  // namespace dulvo::shell
