// The tray's decisions, without a tray: what a menu click or a pointer event on the icon does,
// the check mark after the launch-at-login item is clicked, and how a close request of window
// `main` becomes hiding it. The texts the tray shows are here too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dulvo::shell {

inline constexpr std::string_view TRAY_ID = "main";
inline constexpr std::string_view MENU_OPEN = "open";
inline constexpr std::string_view MENU_AUTOSTART = "autostart";
inline constexpr std::string_view MENU_QUIT = "quit";

inline constexpr std::string_view MENU_OPEN_TEXT = "فتح Dulvo Studio";
inline constexpr std::string_view MENU_AUTOSTART_TEXT = "التشغيل مع بدء تشغيل الجهاز";
inline constexpr std::string_view MENU_QUIT_TEXT = "إنهاء";

inline constexpr std::string_view TRAY_HINT_TITLE = "Dulvo Studio يعمل في الخلفية";
inline constexpr std::string_view TRAY_HINT_BODY =
    "ستصلك الإشعارات حتى بعد إغلاق النافذة. افتح التطبيق من أيقونته بجانب الساعة.";

enum class TrayAction { Open, Autostart, Quit, None };

// By the clicked item's id, exactly (case-sensitive); any other id does nothing.
TrayAction tray_menu_action(std::string_view item_id);

// The pointer events a tray layer may report on the icon.
struct IconPointerEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

// Only a released left click brings the window forward.
bool icon_event_focuses(const IconPointerEvent& event);

// The launch-at-login operations as the tray item uses them.
struct AutostartOps {
  std::function<Result<bool>()> is_enabled;
  std::function<Status()> enable;
  std::function<Status()> disable;
};

// A click on the launch-at-login item: on → disable, off or unknown → enable (errors dropped);
// the mark to show is what is_enabled says afterwards, or the state aimed at when it fails.
bool autostart_click(const AutostartOps& ops);

// What the close handler does to window `main`, as steps it can be tested with.
struct CloseSteps {
  std::function<bool()> tray_shown;  // a tray host can show the icon now
  std::function<void()> quit;        // the tray's quit item
  std::function<void()> cancel_close;
  std::function<bool()> hide_main;  // false when window `main` does not exist
  std::function<bool()> mark_hint;  // mark_once("tray-hint")
  std::function<void()> show_hint;  // the running-in-background notification
};

// A close request: let it through while quitting; otherwise cancel it, then hide window `main`
// and the first time ever show the hint. With no tray to come back from, hiding would leave the
// user no way back nor out: the close is then the quit item, without the hint.
void close_requested(bool quitting, const CloseSteps& steps);

// The tray's tooltip for a badge count: the product name alone at 0.
std::string badge_tooltip(std::uint32_t count);

}  // namespace dulvo::shell
