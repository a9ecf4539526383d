// The setup hook: turns a started window shell into the running application — the remembered
// page, `Shell`, window `main` on the loader page with close-to-tray, and the tray icon.
#pragma once

#include "common/result.h"
#include "platform/app.h"
#include "url/url.h"

namespace dulvo::shell {

// What start-up hands to the setup hook.
struct SetupCaptures {
  url::Url home_url;
  bool hidden = false;
};

// Runs once on the GUI thread when the run loop starts; an error stops the program.
Status setup_app(platform::App& app, SetupCaptures captures);

}  // namespace dulvo::shell
