#include "shell/second_instance.h"

#include <memory>
#include <mutex>
#include <utility>

#include "desktop/deep_link.h"
#include "shell/logic/startup.h"

namespace dulvo::shell {
namespace {

// The one request to bring window `main` forward that waits on the GUI thread, with the startup
// tokens of the launches it serves. A flood of launches then adds nothing to the GUI thread's
// queue, and no launch's token is lost: each one's startup sequence ends.
struct PendingFocus {
  struct Queue {
    std::mutex mutex;
    bool queued = false;
    std::vector<std::string> tokens;  // oldest first
  };
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
};

// `tokens`: the launches this request serves, oldest first; the window is presented with the
// newest, and the others' sequences end here.
void bring_forward(const window_shell::App& app, std::vector<std::string> tokens) {
  std::string newest;
  if (!tokens.empty()) {
    newest = std::move(tokens.back());
    tokens.pop_back();
  }
  for (std::string& token : tokens) app.end_startup(std::move(token));
  auto window = app.window_by_label("main");
  // Asking again for a window that is already forward is not free: the window manager answers
  // every request with a round of focus and stacking events for the window and its page.
  const Result<bool> forward = window ? window->is_forward() : Result<bool>(false);
  if (!window || (forward && *forward)) {
    if (!newest.empty()) app.end_startup(std::move(newest));
    return;
  }
  // Set before the window is shown, so a window coming back from the tray maps with it.
  if (!newest.empty()) (void)window->set_startup_id(std::move(newest));
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

std::shared_ptr<PendingFocus::Queue> pending_focus(const window_shell::App& app) {
  if (const auto* pending = app.try_state<PendingFocus>()) return pending->queue;
  window_shell::App handle = app;
  handle.manage(PendingFocus{});  // the registry keeps the first one, should two threads race here
  return app.state<PendingFocus>().queue;
}

}  // namespace

void focus_main_window(const window_shell::App& app, std::string startup_token) {
  std::vector<std::string> tokens;
  if (!startup_token.empty()) tokens.push_back(std::move(startup_token));
  if (app.on_gui_thread()) {
    bring_forward(app, std::move(tokens));
    return;
  }
  std::shared_ptr<PendingFocus::Queue> queue = pending_focus(app);
  {
    std::lock_guard lock(queue->mutex);
    for (std::string& token : tokens) queue->tokens.push_back(std::move(token));
    if (queue->queued) return;
    queue->queued = true;
  }
  app.run_on_gui_thread([app, queue] {
    std::vector<std::string> waiting;
    {
      // Cleared before the work: a launch from now on is served by a request of its own.
      std::lock_guard lock(queue->mutex);
      queue->queued = false;
      waiting.swap(queue->tokens);
    }
    bring_forward(app, std::move(waiting));
  });
}

void on_second_instance(window_shell::App& app, std::vector<std::string> argv, std::string /*cwd*/,
                        std::string startup_token) {
  // A sign-in link reaches its listener here, on this thread, before the window comes forward.
  if (const auto* deep_links = app.try_state<desktop::DeepLinks>()) deep_links->handle_cli_args(app, argv);

  if (!has_hidden_flag(argv)) {
    focus_main_window(app, std::move(startup_token));
  } else if (!startup_token.empty()) {
    // Nothing comes forward, but the launcher's "starting" state must still end.
    app.end_startup(std::move(startup_token));
  }
}

}  // namespace dulvo::shell
