// The end of the browser sign-in: a sign-in deep link that reaches the program loads the
// dashboard's exchange address with its code and the kept verifier in window `main`.
#pragma once

#include <string_view>

#include "window_shell/app.h"

namespace dulvo::shell {

// The listener of "deep-link://new-url". Runs on the thread that raised the event; the window is
// reached through the window shell, which carries the work out on the GUI thread.
void on_auth_deep_link(const window_shell::App& app, std::string_view payload);

}  // namespace dulvo::shell
