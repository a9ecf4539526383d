// One instance per desktop session over the D-Bus session bus, with GIO alone. The first process
// owns "<identifier>.SingleInstance" and serves "ExecuteCallback(as argv, s cwd)" on
// "org.SingleInstance.DBus"; a later launch hands its arguments and working directory to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/instance/session_bus.h"

namespace dulvo::desktop {

inline constexpr std::string_view SINGLE_INSTANCE_INTERFACE = "org.SingleInstance.DBus";
inline constexpr std::string_view SINGLE_INSTANCE_METHOD = "ExecuteCallback";
inline constexpr std::string_view FORWARD_FAILED = "failed to forward arguments to the running instance: ";

// "<identifier>.SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// The bus name with "." → "/" and then "-" → "_", with a leading "/" when it lacks one.
std::string single_instance_object_path(std::string_view bus_name);
// `text` with each maximal invalid UTF-8 subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view text);

// The running instance's hold on the name. Its object is served from the moment the name is
// granted, on a thread of its own; calls that arrive before a handler is adopted wait, unanswered,
// and reach the handler in the order they came. Only this interface crosses into the part of the
// program that is loaded later, so the protocol exists once, in the launcher.
class InstanceClaim {
 public:
  // Gets a later launch's arguments (program path first) and working directory, both valid UTF-8
  // (invalid sequences became U+FFFD; an unknown directory is ""), on the bus connection's thread;
  // the caller's reply waits for it.
  using Handler = std::function<void(std::vector<std::string> argv, std::string cwd)>;

  virtual ~InstanceClaim() = default;
  // Starts the delivery to `handler`: first the waiting calls, then every later one.
  virtual void adopt(Handler handler) = 0;
  // The exit clean-up: gives up the name (so a relaunch can claim it at once), answers calls that
  // still wait with an error, stops serving and closes the connection.
  virtual void release() = 0;
};

enum class InstanceRole {
  Alone,      // no session bus, or connecting / asking for the name failed: no protection
  First,      // the name was granted (DO_NOT_QUEUE only): `claim` holds it
  HandedOff,  // the name was taken: its owner has this process's arguments and working directory
};

struct InstanceDecision {
  InstanceRole role = InstanceRole::Alone;
  std::unique_ptr<InstanceClaim> claim;  // set for First only
};

// Decides this process's part. A second launch forwards `argv` and the working directory to the
// name's owner and waits for its reply; it fails with the connection error, or with
// FORWARD_FAILED + the D-Bus error, or FORWARD_FAILED + a refusal when the owner runs as another
// user (nothing is sent to it then). Calls are served only for connections of this user.
Result<InstanceDecision> decide_instance(std::string_view identifier, const std::vector<std::string>& argv);

}  // namespace dulvo::desktop
