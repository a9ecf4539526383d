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
// ones add nothing. Never fails.
void focus_main_window(const window_shell::App& app);

// The single-instance callback: runs on the bus connection's thread with a later launch's
// arguments (program path first, valid UTF-8). Brings the window forward unless an argument is
// exactly "--hidden". `cwd` is not used. Touches no field of `Shell`.
void on_second_instance(window_shell::App& app, std::vector<std::string> argv, std::string cwd);

}  // namespace dulvo::shell
