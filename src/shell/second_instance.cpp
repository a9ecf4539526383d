#include "shell/second_instance.h"

#include <atomic>
#include <memory>

#include "desktop/deep_link.h"
#include "shell/logic/startup.h"

namespace dulvo::shell {
namespace {

// Whether a request to bring window `main` forward already waits on the GUI thread. A flood of
// launches then adds nothing to the GUI thread's queue: the one waiting request serves them all.
struct PendingFocus {
  std::shared_ptr<std::atomic<bool>> queued = std::make_shared<std::atomic<bool>>(false);
};

void bring_forward(const window_shell::App& app) {
  auto window = app.window_by_label("main");
  if (!window) return;
  // Asking again for a window that is already forward is not free: the window manager answers
  // every request with a round of focus and stacking events for the window and its page.
  if (const Result<bool> forward = window->is_forward(); forward && *forward) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

std::shared_ptr<std::atomic<bool>> pending_focus(const window_shell::App& app) {
  if (const auto* pending = app.try_state<PendingFocus>()) return pending->queued;
  window_shell::App handle = app;
  handle.manage(PendingFocus{});  // the registry keeps the first one, should two threads race here
  return app.state<PendingFocus>().queued;
}

}  // namespace

void focus_main_window(const window_shell::App& app) {
  if (app.on_gui_thread()) {
    bring_forward(app);
    return;
  }
  std::shared_ptr<std::atomic<bool>> queued = pending_focus(app);
  if (queued->exchange(true)) return;
  app.run_on_gui_thread([app, queued] {
    // Cleared before the work: a launch from now on is served by a request of its own.
    queued->store(false);
    bring_forward(app);
  });
}

void on_second_instance(window_shell::App& app, std::vector<std::string> argv, std::string /*cwd*/) {
  // A sign-in link reaches its listener here, on this thread, before the window comes forward.
  if (const auto* deep_links = app.try_state<desktop::DeepLinks>()) deep_links->handle_cli_args(app, argv);

  if (!has_hidden_flag(argv)) focus_main_window(app);
}

}  // namespace dulvo::shell
