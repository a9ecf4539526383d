// The tray icon `main` with its menu, and close-to-tray: closing window `main` hides it (with a
// one-time hint) until the tray's quit item sets `quitting` and ends the program.
#pragma once

#include <optional>

#include "common/result.h"
#include "desktop/tray.h"
#include "shell/logic/tray.h"
#include "window_shell/app.h"
#include "window_shell/window.h"

namespace dulvo::shell {

// The tray's quit item: sets `quitting` and asks the run loop to exit with 0. A termination
// signal and a close without a tray host end the program the same way.
void quit_program(window_shell::App& app);

// The window-event handler of window `main`: a close request hides the window while `quitting`
// is clear, and shows the running-in-background hint the first time ("tray-hint"); while no tray
// host can show the icon it quits instead. GUI thread.
void on_close_requested(const window_shell::App& app, window_shell::WindowEvent& event);

// The tray's menu handler: `open` brings the window forward, `autostart` switches launch at login
// and shows the resulting state on `autostart_item`, `quit` sets `quitting` and exits with 0.
void on_tray_menu_event(window_shell::App& app, const std::string& item_id,
                        desktop::MenuItem& autostart_item);

// A released left click on the icon brings the window forward; nothing else does anything.
void on_tray_icon_event(const window_shell::App& app, const desktop::TrayIconEvent& event);

// Builds the menu (open, autostart checked as `autostart_on`, separator, quit) and the tray
// icon `main` with the window icon and the product name as its tooltip, laid out right to left;
// from then on the termination signals end the program as the quit item does.
Status build_tray(window_shell::App& app, bool autostart_on);

// The tray icon `main`, or nothing before it is built.
std::optional<desktop::TrayIcon> main_tray(const window_shell::App& app);

}  // namespace dulvo::shell
