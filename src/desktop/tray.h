// Tray icons with a menu, through the application-indicator library (opened at run time). The
// menu is a GTK menu handed to the indicator, which publishes it as dbusmenu; the tooltip travels
// as the indicator's title (the indicator has no tooltip); the image reaches the tray host as a PNG
// file in a private per-user runtime directory, under a fresh name on each change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "window_shell/app.h"

namespace dulvo::desktop {

// The message of the stop when no indicator library can be opened.
inline constexpr std::string_view INDICATOR_MISSING =
    "Failed to load ayatana-appindicator3 or appindicator3 dynamic library";

class MenuItemImpl;

// One entry of a tray menu. Created on any thread (the widget is made on the GUI thread); copies
// refer to the same entry.
class MenuItem {
 public:
  enum class Kind { Item, Check, Separator };

  static Result<MenuItem> item(window_shell::App& app, std::string id, std::string text, bool enabled);
  static Result<MenuItem> check(window_shell::App& app, std::string id, std::string text, bool enabled,
                                bool checked);
  static Result<MenuItem> separator(window_shell::App& app);

  const std::string& id() const;
  Kind kind() const;
  // Check items only; any thread. Reports no menu event: only the user's clicks do.
  Status set_checked(bool checked);

  explicit MenuItem(std::shared_ptr<MenuItemImpl> impl);
  const std::shared_ptr<MenuItemImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<MenuItemImpl> impl_;
};

// A pointer event on a tray icon. The application indicator reports none (its hosts show the
// menu on a click themselves): with it, the icon handler is never called and the menu is the way
// back to the application.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  std::string tray_id;
};

// Called on the GUI thread with the id of the clicked menu item (after a check item has toggled).
using MenuEventHandler = std::function<void(window_shell::App& app, const std::string& item_id)>;
using TrayIconEventHandler = std::function<void(const TrayIconEvent& event)>;

struct TrayConfig {
  std::string id;
  std::optional<window_shell::Icon> icon;
  std::string tooltip;  // shown as the indicator's title
  std::vector<MenuItem> menu;
  // The menu laid out right to left, and the tray host told so (dbusmenu's TextDirection),
  // whatever the locale says.
  bool right_to_left = false;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
};

class TrayImpl;

// A handle to a tray icon; it lives until the process ends.
class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<TrayImpl> impl);

  const std::string& id() const;
  // Any thread. The image is written as a PNG under a new name, handed over, and the previous
  // file removed; nothing clears the icon.
  Status set_icon(const window_shell::Icon& icon);
  // Any thread; the indicator's title.
  Status set_tooltip(std::string text);

  // Where the current image lies; for tests and diagnostics.
  std::string icon_file() const;

  // Whether a tray can show the icon now: a StatusNotifier host is registered with the watcher on
  // the session bus (followed as hosts come and go), or an XEmbed system tray owns its selection
  // on the display (the indicator falls back to it). GUI thread.
  bool can_be_shown() const;

 private:
  std::shared_ptr<TrayImpl> impl_;
};

// Builds and publishes the tray icon (on the GUI thread; waits for it from other threads). With no
// indicator library, the process stops with INDICATOR_MISSING. Fails for an id already in use, a
// check item in more than one tray, or an image that cannot be written.
Result<TrayIcon> create_tray(window_shell::App& app, TrayConfig config);

// The application's first tray icon with this id.
std::optional<TrayIcon> tray_by_id(const window_shell::App& app, std::string_view id);

}  // namespace dulvo::desktop
