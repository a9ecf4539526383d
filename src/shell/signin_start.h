// The start of the browser sign-in: a fresh verifier kept in `Shell`, and the dashboard's desktop
// sign-in page with the verifier's challenge opened in the system browser.
#pragma once

#include "window_shell/app.h"

namespace dulvo::shell {

// Nothing is reported: without random bytes nothing is stored or opened; a browser that cannot be
// opened leaves the verifier stored.
void start_desktop_signin(const window_shell::App& app);

}  // namespace dulvo::shell
