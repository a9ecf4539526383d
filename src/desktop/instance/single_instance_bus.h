// One instance per desktop session over the D-Bus session bus, with GIO alone. The first process
// owns "<identifier>.SingleInstance" and serves "ExecuteCallback(as argv, s cwd)" on
// "org.SingleInstance.DBus"; a later launch hands its arguments and working directory to it.
// Right before that call, on the same connection, a launch that the desktop started with a
// startup token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID) sends it with
// "<bus name>.Activation.StartupToken(s token)", flagged to want no reply: the running instance
// presents its window with the launch's token, and an instance that does not serve the interface
// ignores the call without answering.
#pragma once

#include <cstddef>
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
inline constexpr std::string_view ACTIVATION_INTERFACE_SUFFIX = ".Activation";
inline constexpr std::string_view ACTIVATION_METHOD = "StartupToken";
// Startup ids and activation tokens are short; anything longer is not one.
inline constexpr std::size_t MAX_STARTUP_TOKEN = 1024;

// "<identifier>.SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// The bus name with "." → "/" and then "-" → "_", with a leading "/" when it lacks one.
std::string single_instance_object_path(std::string_view bus_name);
// `text` with each maximal invalid UTF-8 subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view text);
// "<bus name>.Activation" as an interface name: "-" becomes "_", and an element that begins with a
// digit gets a "_" in front; "" when that is still no interface name (then no token travels).
std::string activation_interface(std::string_view bus_name);
// Whether `token` can stand for a launch's startup token: not empty, at most MAX_STARTUP_TOKEN
// bytes, valid UTF-8 without control characters (C0, DEL, C1).
bool is_usable_startup_token(std::string_view token);
// The token the desktop started this process with: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID,
// the first of them that is usable; "" when there is none.
std::string launch_startup_token();

// The running instance's hold on the name. Its object is served from the moment the name is
// granted, on a thread of its own; calls that arrive before a handler is adopted wait, unanswered,
// and reach the handler in the order they came. Only this interface crosses into the part of the
// program that is loaded later, so the protocol exists once, in the launcher.
class InstanceClaim {
 public:
  // Gets a later launch's arguments (program path first) and working directory, both valid UTF-8
  // (invalid sequences became U+FFFD; an unknown directory is ""), and its startup token (a usable
  // one, or ""), on the bus connection's thread; the caller's reply waits for it.
  using Handler = std::function<void(std::vector<std::string> argv, std::string cwd, std::string token)>;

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
// name's owner (after `startup_token`, when it is usable) and waits for its reply; it fails with the
// connection error, or with FORWARD_FAILED + the D-Bus error, or FORWARD_FAILED + a refusal when the owner
// runs as another user (nothing is sent to it then). Calls are served only for connections of this user.
Result<InstanceDecision> decide_instance(std::string_view identifier, const std::vector<std::string>& argv,
                                         const std::string& startup_token = {});

}  // namespace dulvo::desktop
