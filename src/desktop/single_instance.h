// The single-instance facility: the application's side of the claim on the session bus that the
// launcher made before the rest of the program was loaded. It hands later launches to the
// program's callback and gives the name up at the exit clean-up.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/instance/single_instance_bus.h"
#include "window_shell/app.h"

namespace dulvo::desktop {

inline constexpr std::string_view SINGLE_INSTANCE_FACILITY = "single-instance";

// Receives a later launch's arguments, working directory and startup token (see
// InstanceClaim::Handler). It runs
// on the bus connection's own thread, never the GUI thread: window operations it asks for are
// forwarded to the GUI thread and carried out there in the order asked.
using SecondInstanceCallback = std::function<void(window_shell::App& app, std::vector<std::string> argv,
                                                  std::string cwd, std::string token)>;

// The facility to register first. Its initialisation (inside `AppBuilder::build`) adopts `claim`:
// launches that waited since the name was granted reach `on_second_instance` first, in order.
// Without a claim (no session bus, or the claim failed) the process runs as a normal instance.
// `claim` outlives the application.
window_shell::Facility single_instance_facility(InstanceClaim* claim,
                                                SecondInstanceCallback on_second_instance);

}  // namespace dulvo::desktop
