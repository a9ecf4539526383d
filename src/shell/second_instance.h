// A second launch of the program reaches the running one here, and `focus_main_window` brings
// window `main` forward (for a second launch, the tray and the sign-in return alike).
#pragma once

#include <string>
#include <vector>

#include "window_shell/app.h"

namespace dulvo::shell {

// Unminimizes, shows and focuses window `main`, requested in that order whatever each answers;
// nothing when the window does not exist. Any thread: the operations are carried out on the GUI
// thread in the order requested; from another thread, while one such request waits there, further
// ones add nothing but their `startup_token`. Never fails.
// `startup_token`: the startup id / activation token of the launch that asks ("" for none). The
// window is presented with it; when several requests are served at once, with the newest, and
// the startup sequences of the others end; when nothing comes forward (no window, or already
// forward) its sequence ends all the same.
void focus_main_window(const window_shell::App& app, std::string startup_token = {});

// The single-instance callback: runs on the bus connection's thread with a later launch's
// arguments (program path first, valid UTF-8) and its startup token. Brings the window forward
// with the token unless an argument is exactly "--hidden"; then it only ends the token's startup
// sequence. `cwd` is not used. Touches no field of `Shell`.
void on_second_instance(window_shell::App& app, std::vector<std::string> argv, std::string cwd,
                        std::string startup_token);

}  // namespace dulvo::shell
