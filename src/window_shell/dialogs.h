// Native message dialogs: created on the GUI thread, answered on a thread of their own. Several
// may be open at once; each reports its answer exactly once.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "window_shell/app.h"

namespace dulvo::window_shell {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::string ok_label;
  std::string cancel_label;
  // Laid out right to left (buttons, icon and text), whatever the locale says.
  bool right_to_left = false;
};

// The dialog facility's state: registered by the "dialog" facility.
struct Dialogs {};

// The facility that registers `Dialogs`.
Facility dialog_facility();

// Posts the dialog's creation to the GUI thread and returns at once. `on_answer` receives true
// when the ok button was chosen, false for the cancel button or a dialog closed without a button.
Status show_message_dialog(const App& app, MessageDialog dialog,
                           std::function<void(bool accepted)> on_answer);

}  // namespace dulvo::window_shell
