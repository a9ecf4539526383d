// Where the session bus is, as the environment tells it. Kept apart from the single-instance
// protocol so that other facilities can ask without pulling the protocol in.
#pragma once

#include <optional>
#include <string>

namespace dulvo::desktop {

// The session bus's address as the environment tells it, without starting a bus: GLib's own
// lookup falls back to X11 autolaunch, which leaves a stray daemon behind the program.
std::optional<std::string> session_bus_address();

}  // namespace dulvo::desktop
