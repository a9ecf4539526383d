// Desktop notifications: one Notify call to org.freedesktop.Notifications on the session bus,
// made in the background so the caller never waits for the bus or for the notification server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dulvo::desktop {

// The file name of the running executable (of /proc/self/exe); the notification's application
// name and icon name. Empty when it cannot be read.
std::string executable_file_name();

// Hands a notification with `title` and, when given, `body` to the desktop and returns at once.
// The bus connection and the call happen on the default main context; their failures (no session
// bus, no notification server) leave no trace. Fails only for texts that cannot travel over D-Bus
// (not UTF-8, or holding a NUL character).
Status show_notification(std::string_view title, std::optional<std::string_view> body);

}  // namespace dulvo::desktop
