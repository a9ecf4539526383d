// The setup hook: turns a started window shell into the running application — the remembered
// page, `Shell`, the URL scheme and the sign-in listener, window `main` on the loader page with
// close-to-tray, and the tray icon.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "url/url.h"
#include "window_shell/app.h"

namespace dulvo::shell {

// What the window-state facility saves and restores: everything but the visibility, which the
// `--hidden` flag alone decides.
inline constexpr std::uint32_t WINDOW_STATE_FLAGS = 55;
inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

// What start-up hands to the setup hook.
struct SetupCaptures {
  url::Url home_url;
  bool hidden = false;
};

// Runs once on the GUI thread when the run loop starts; an error stops the program.
Status setup_app(window_shell::App& app, SetupCaptures captures);

}  // namespace dulvo::shell
