/*
 * Runs background work on one detached worker thread that drives a GLib main context of its own.
 * Each task or timer callback is copied to the heap as a std::function and attached to that
 * context as a one-shot source: run_once calls it and removes the source, and free_function
 * deletes it when the source goes. The runtime for an application is built lazily, once, and is
 * never torn down.
 */
#include "window_shell/async.h"

#include <thread>

#include "window_shell/app_internal.h"

namespace dulvo::window_shell {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Returning G_SOURCE_REMOVE makes every source fire once, after which GLib calls free_function
  // on the stored std::function.
  return G_SOURCE_REMOVE;
}

void free_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

AsyncRuntime::AsyncRuntime() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::thread([context = context_, loop = loop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
  }).detach();
}

void AsyncRuntime::spawn(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(task)), free_function);
  g_source_attach(source, context_);
  // The context holds its own reference after attaching, so dropping ours here leaves the source
  // alive until it fires.
  g_source_unref(source);
}

void AsyncRuntime::sleep_for(unsigned seconds, std::function<void()> then) {
  // Millisecond precision: a seconds source is rounded to a shared second boundary and can fire
  // up to a quarter second early.
  GSource* source = g_timeout_source_new(seconds * 1000u);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(then)), free_function);
  g_source_attach(source, context_);
  g_source_unref(source);
}

AsyncRuntime& async_runtime(const App& app) {
  AppImpl& impl = *app.impl();
  // Concurrent first callers block until the single construction finishes; every later call
  // returns the same runtime.
  std::call_once(impl.async_once, [&impl] { impl.async = std::make_unique<AsyncRuntime>(); });
  return *impl.async;
}

void spawn_background(const App& app, std::function<void()> task) {
  async_runtime(app).spawn(std::move(task));
}

}  // namespace dulvo::window_shell
