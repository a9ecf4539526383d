#include "shell/logic/tray.h"

#include "context/app_config.h"

namespace dulvo::shell {

TrayAction tray_menu_action(std::string_view item_id) {
  if (item_id == MENU_OPEN) return TrayAction::Open;
  if (item_id == MENU_AUTOSTART) return TrayAction::Autostart;
  if (item_id == MENU_QUIT) return TrayAction::Quit;
  return TrayAction::None;
}

bool icon_event_focuses(const IconPointerEvent& event) {
  return event.kind == IconPointerEvent::Kind::Click && event.button == IconPointerEvent::Button::Left &&
         event.state == IconPointerEvent::State::Up;
}

bool autostart_click(const AutostartOps& ops) {
  const Result<bool> before = ops.is_enabled();
  bool target = true;
  if (before && before.value()) {
    target = false;
    (void)ops.disable();
  } else {
    (void)ops.enable();
  }
  const Result<bool> after = ops.is_enabled();
  return after ? after.value() : target;
}

void close_requested(bool quitting, const CloseSteps& steps) {
  if (quitting) return;
  steps.cancel_close();
  if (!steps.tray_shown()) {
    steps.quit();
    return;
  }
  if (!steps.hide_main()) return;
  if (steps.mark_hint()) steps.show_hint();
}

std::string badge_tooltip(std::uint32_t count) {
  std::string text(context::PRODUCT_NAME);
  if (count > 0) text += " · " + std::to_string(count);
  return text;
}

}  // namespace dulvo::shell
