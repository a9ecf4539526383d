// The program's async run time: one worker thread running a GLib main context of its own. Work
// that waits (timers, HTTP) is driven from it, so nothing sleeps and the GUI thread never blocks.
#pragma once

#include <glib.h>

#include <functional>

#include "window_shell/app.h"

namespace dulvo::window_shell {

class AsyncRuntime {
 public:
  AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  // The worker lives as long as the process: it is never stopped.
  ~AsyncRuntime() = default;

  // Runs `task` on the worker (queued, also when called there).
  void spawn(std::function<void()> task);
  // Runs `then` on the worker after `seconds` on the monotonic clock: a timer, not a sleep.
  void sleep_for(unsigned seconds, std::function<void()> then);
  // The worker's main context; it is the thread-default context of the worker thread.
  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

// The application's run time, started on first use.
AsyncRuntime& async_runtime(const App& app);

// Starts `task` on the application's run time.
void spawn_background(const App& app, std::function<void()> task);

}  // namespace dulvo::window_shell
