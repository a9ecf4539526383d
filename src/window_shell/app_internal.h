// Internals shared by the window shell's own sources; not an interface for the rest of the program.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "window_shell/app.h"
#include "window_shell/async.h"
#include "window_shell/paths.h"
#include "window_shell/web_hooks.h"

namespace dulvo::window_shell {

class WindowImpl;

class AppImpl : public std::enable_shared_from_this<AppImpl> {
 public:
  // Identity and hooks, fixed by the builder.
  std::string identifier;
  std::string product_name;
  std::optional<Icon> window_icon;
  CommandHandler command_handler;
  AccessCheck access_check;
  SetupHook setup_hook;
  AssetServer asset_server;
  std::vector<Facility> facilities;
  std::map<std::string, nlohmann::json, std::less<>> plugin_settings;
  Environment environment;
  std::string invocation_key;
  std::string bridge_script;

  std::thread::id gui_thread;
  GMainContext* main_context = nullptr;
  GMainLoop* main_loop = nullptr;
  WebKitWebContext* web_context = nullptr;

  // Sets the count badge of the application's launcher entry (the builder's hook).
  LauncherCount launcher_count;

  // Pop-up windows opened so far; numbers their labels. GUI thread only.
  unsigned popups_opened = 0;

  // The async run time, started on first use.
  std::unique_ptr<AsyncRuntime> async;
  std::once_flag async_once;

  // Relaunch: the program's own file and arguments as they were at start, and the mark that a
  // restart is under way.
  std::string own_file;
  std::vector<std::string> arguments;
  std::atomic<bool> relaunch{false};
  void cleanup_facilities(App& app);
  [[noreturn]] void relaunch_now(int code);

  RunEventHandler on_run_event;              // GUI thread only
  std::function<void(App&)> on_termination;  // GUI thread only
  bool exit_requested = false;               // GUI thread only
  std::atomic<bool> signalled{false};        // the loop took a termination signal up
  int exit_code = 0;                         // GUI thread only

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;

  // What must go when the application ends, in registration order (`App::at_end`).
  std::mutex end_tasks_mutex;
  std::vector<std::function<void()>> end_tasks;
  void run_end_tasks();

  mutable std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  mutable std::mutex app_events_mutex;
  std::multimap<std::string, AppEventListener, std::less<>> app_event_listeners;

  bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread; }
  // Queues `task` on the GUI thread's main context, even when called there.
  void post(std::function<void()> task);
  void run_on_gui(std::function<void()> task) {
    if (on_gui_thread()) {
      task();
    } else {
      post(std::move(task));
    }
  }

  // Runs `fn` on the GUI thread and waits for its answer (directly when already there).
  template <typename T>
  T call_on_gui(std::function<T()> fn) {
    if (on_gui_thread()) return fn();
    struct Waiter {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<T> value;
    };
    auto waiter = std::make_shared<Waiter>();
    post([waiter, fn = std::move(fn)]() {
      T value = fn();
      std::lock_guard<std::mutex> lock(waiter->mutex);
      waiter->value.emplace(std::move(value));
      waiter->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(waiter->mutex);
    waiter->done.wait(lock, [&] { return waiter->value.has_value(); });
    return std::move(*waiter->value);
  }

  App handle() { return App(shared_from_this()); }
  void deliver_run_event(const RunEvent& event);
  void request_exit(int code);

  Result<Window> create_window_on_gui(WindowConfig config);
  std::shared_ptr<WindowImpl> window_for_view(WebKitWebView* view) const;
  void forget_window(const std::string& label);
};

class WindowImpl : public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(std::string window_label, std::weak_ptr<AppImpl> owner)
      : label(std::move(window_label)), app(std::move(owner)) {}

  const std::string label;
  std::weak_ptr<AppImpl> app;

  // GUI thread only; null once the window is destroyed.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<WindowEventHandler> handlers;
  std::atomic<bool> destroyed{false};
  // What the last Resized and Moved events reported, and the pending report of a geometry that
  // has not settled yet; GUI thread only.
  guint geometry_timer = 0;
  // The startup id / activation token the next focus() presents with.
  std::string startup_id;
  std::optional<PhysicalSize> reported_size;
  std::optional<PhysicalPoint> reported_position;

  // The web-view hooks of the window's config; fixed at creation.
  NavigationHook navigation_hook;
  NewWindowHook new_window_hook;
  DownloadHook download_hook;
  // For a window of the window shell's own: what its pop-ups may load; for a pop-up: what it may.
  PopupNavigationHook popup_navigation_hook;

  // GUI thread only. Whether the frame guard of the web view's current page has been told to
  // guard it (web_hooks.cpp); until then no navigation whose frame is unknown is let through.
  bool frame_guard_asked = false;
  // Addresses (without fragment) that the window shell itself asked the web view to load.
  std::vector<std::string> own_loads;
  // Addresses (without fragment) of the latest navigations that a user gesture started, newest
  // last: a download learns from them whether a gesture started it.
  std::deque<std::string> gesture_navigations;
  // Answers that refused a navigation whose frame was not yet known, by address (without
  // fragment), oldest first: carried out if the frame guard reports the top document's own.
  std::deque<std::pair<std::string, NavigationAnswer>> pending_refusals;

  // Loads `uri` in the web view as the window shell's own navigation.
  void load(const std::string& uri);
  // Whether a user gesture started the latest navigation to `uri`; forgets it.
  bool take_gesture_navigation(const std::string& uri);

  void emit(WindowEvent& event);
};

// Connects the window-event signals (close request, destroy, focus) of a window's GtkWindow.
void connect_window_signals(GtkWidget* window, WindowImpl& impl);

// Presents `window`; under Wayland activated with `token` (a launch's) when there is one. GUI thread.
void present_with_token(GtkWindow* window, const std::string& token);

// Reports at once a geometry still waiting to settle (window.cpp): the run loop's end and a close
// request come before its timer would.
void report_pending_geometry(WindowImpl& impl);

// Attaches the window's navigation and new-window hooks to its web view (web_hooks.cpp).
void attach_web_hooks(WindowImpl& impl);

// Answers a scheme request with `bytes` (app.cpp).
void finish_with_bytes(WebKitURISchemeRequest* request, std::uint16_t status, const std::string& content_type,
                       GBytes* bytes, SoupMessageHeaders* headers);

// Gives the frame guard in every web process of `context` the invocation key (channel.cpp).
void share_invocation_key(WebKitWebContext* context, const std::string& invocation_key);

// Serves one request of the command channel's scheme (channel.cpp).
void on_channel_request(WebKitURISchemeRequest* request, gpointer data);

// Routes the web context's downloads to the download hooks of their windows (downloads.cpp).
void attach_downloads(AppImpl& app);

}  // namespace dulvo::window_shell
