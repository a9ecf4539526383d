/*
 * Shows a GTK message dialog and reports the button choice to a callback. `show_message_dialog`
 * makes a promise that is shared by two sides. A detached thread waits on its future and then runs
 * the callback on that thread. The GUI thread builds the dialog and attaches a heap copy of the
 * promise handle to the "response" handler. Either `on_response` or `free_answer` sets the
 * promise, never both.
 */
#include "window_shell/dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <thread>

namespace dulvo::window_shell {
namespace {

// Info, and any value outside the three cases, ends at the GTK_MESSAGE_INFO return below.
GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      break;
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

// GTK directions apply to one widget each: the dialog's boxes, buttons and labels one by one.
void set_right_to_left(GtkWidget* widget, gpointer = nullptr) {
  gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), set_right_to_left, nullptr);
}

using Answer = std::shared_ptr<std::promise<bool>>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  // Setting a promise a second time throws, so the handle is emptied after use. `free_answer` then
  // finds it empty and does nothing.
  auto& answer = *static_cast<Answer*>(data);
  if (answer) {
    // Only the OK and Cancel buttons are added, so closing the window or pressing Escape gives
    // some other response, which counts as false.
    answer->set_value(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    answer.reset();
  }
  // Destroying the widget drops the handler, and that runs `free_answer` on this closure data.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_answer(gpointer data, GClosure*) {
  auto* answer = static_cast<Answer*>(data);
  // A dialog destroyed without a response (the program ending) counts as closed.
  if (*answer) (*answer)->set_value(false);
  delete answer;
}

}  // namespace

Facility dialog_facility() {
  Facility facility;
  facility.identifier = "dialog";
  facility.init = [](App& app) -> Status {
    app.manage(Dialogs{});
    return Ok{};
  };
  return facility;
}

Status show_message_dialog(const App& app, MessageDialog dialog,
                           std::function<void(bool accepted)> on_answer) {
  (void)app.state<Dialogs>();
  auto answer = std::make_shared<std::promise<bool>>();
  // The dialog's own waiting thread: it reports the answer, whatever the callback then does.
  std::thread([future = answer->get_future(), callback = std::move(on_answer)]() mutable {
    const bool accepted = future.get();
    if (callback) callback(accepted);
  }).detach();
  app.run_on_gui_thread([dialog = std::move(dialog), answer]() mutable {
    GtkWidget* widget =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.kind),
                               GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.c_str(), GTK_RESPONSE_OK);
    if (dialog.right_to_left) set_right_to_left(widget);
    // The closure owns the heap `Answer`, and `free_answer` deletes it when the handler is
    // dropped.
    g_signal_connect_data(widget, "response", G_CALLBACK(on_response), new Answer(std::move(answer)),
                          free_answer, GConnectFlags{});
    gtk_widget_show_all(widget);
  });
  return Ok{};
}

}  // namespace dulvo::window_shell
