// One instance per desktop session over the D-Bus session bus. The first process owns the name
// "<identifier>.SingleInstance" and serves "ExecuteCallback(as argv, s cwd)" on
// "org.SingleInstance.DBus"; a later launch hands its arguments and working directory to it and ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_shell/app.h"

namespace dulvo::platform {

inline constexpr std::string_view SINGLE_INSTANCE_FACILITY = "single-instance";
inline constexpr std::string_view SINGLE_INSTANCE_INTERFACE = "org.SingleInstance.DBus";
inline constexpr std::string_view SINGLE_INSTANCE_METHOD = "ExecuteCallback";
inline constexpr std::string_view FORWARD_FAILED = "failed to forward arguments to the running instance: ";

// Receives a later launch's arguments (program path first) and working directory, both as valid
// UTF-8 (invalid sequences became U+FFFD; an unknown directory is ""). It runs on the bus
// connection's own thread, never the GUI thread: window operations it asks for are forwarded to
// the GUI thread and carried out there in the order asked. The caller's reply waits for it.
using SecondInstanceCallback = std::function<void(App& app, std::vector<std::string> argv, std::string cwd)>;

// "<identifier>.SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// The bus name with "." → "/" and then "-" → "_", with a leading "/" when it lacks one.
std::string single_instance_object_path(std::string_view bus_name);
// `text` with each maximal invalid UTF-8 subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view text);

// The facility to register first. Its initialisation (inside `AppBuilder::build`):
// - no session bus address, or connecting / asking for the name fails: runs as a normal instance;
// - the name is granted (DO_NOT_QUEUE only): serves the object, which was registered before the
//   name was asked for, until the exit clean-up releases the name and closes the connection;
// - the name is taken: forwards this process's arguments and working directory to its owner, then
//   runs the exit clean-up and ends the process with status 0; a failed call fails the
//   initialisation with FORWARD_FAILED + the D-Bus error, and so does an owner of another user
//   (nothing is sent to it).
// Calls come only from connections of this user (others get AccessDenied).
Facility single_instance_facility(SecondInstanceCallback on_second_instance);

// The session bus's address as the environment tells it, without starting a bus: GLib's own
// lookup falls back to X11 autolaunch, which leaves a stray daemon behind the program.
std::optional<std::string> session_bus_address();

}  // namespace dulvo::platform
