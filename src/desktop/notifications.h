// Desktop notifications: one Notify call to org.freedesktop.Notifications on the session bus,
// made in the background so the caller never waits for the bus or for the notification server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "window_shell/app.h"

namespace dulvo::desktop {

inline constexpr std::string_view NOTIFICATION_FACILITY = "notification";

// Who the notices come from, as the notification conventions name a program: the desktop shows
// the name and the icon, and ties the notice to the program's launcher entry through its id.
struct NotificationSource {
  std::string app_name;       // the name people know the program by
  std::string app_icon;       // an icon name of the icon theme
  std::string desktop_entry;  // the desktop entry id without ".desktop"; empty sends no hint
};

// Hands a notification from `source` with `title` and, when given, `body` to the desktop and
// returns at once. The bus connection and the call happen on the default main context; their
// failures (no session bus, no notification server) leave no trace. Fails only for texts that
// cannot travel over D-Bus (not UTF-8, or holding a NUL character).
Status show_notification(const NotificationSource& source, std::string_view title,
                         std::optional<std::string_view> body);

// The notifications of one application, all from the same source. Any thread.
class Notifier {
 public:
  explicit Notifier(NotificationSource source) : source_(std::move(source)) {}

  Status show(std::string_view title, std::optional<std::string_view> body) const {
    return show_notification(source_, title, body);
  }
  const NotificationSource& source() const { return source_; }

 private:
  NotificationSource source_;
};

// The facility's settings: the icon the program installs and its desktop entry id (without
// ".desktop"). The application's name is its product name.
struct NotificationSettings {
  std::string app_icon;
  std::string desktop_entry;
};

// The facility: at initialisation it registers the application's `Notifier` in the state registry.
window_shell::Facility notification_facility(NotificationSettings settings);

// The registered `Notifier`; a missing one stops the process (a broken invariant).
const Notifier& notifier(const window_shell::App& app);

}  // namespace dulvo::desktop
