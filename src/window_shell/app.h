// The application of the window shell: `AppBuilder` collects identity, handlers and facilities;
// `App` is the running application (a copyable handle) with its run loop, run events, state
// registry and windows. GTK lives on the process's main thread, which becomes the GUI thread.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/result.h"
#include "window_shell/channel.h"
#include "window_shell/window.h"

namespace dulvo::window_shell {

// Writes `message` and a line feed to standard error and ends the process at once with status 1
// (`_exit`): no clean-up, no run event, no file written, and no core dump left behind.
[[noreturn]] void fatal_stop(std::string_view message);

// 8-bit RGBA, straight alpha, rows top to bottom.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int code = 0;  // ExitRequested and Exit: the exit code
};

class App;

// The run loop's exit code while a restart is under way.
inline constexpr int RESTART_EXIT_CODE = 2147483647;

using RunEventHandler = std::function<void(App&, const RunEvent&)>;
using SetupHook = std::function<Status(App&)>;
// Shows a count on the application's launcher entry, or hides it (nothing); any thread.
using LauncherCount = std::function<Status(std::optional<std::int64_t> count)>;
// Receives the payload text of an application-wide event.
using AppEventListener = std::function<void(std::string_view payload)>;

// An app-local response: status, media type and body.
struct AssetResponse {
  std::uint16_t status = 200;
  std::string media_type;
  std::vector<std::uint8_t> body;
};
// Receives the whole request URL text ("dulvo://app.invalid/logo.png?x").
using AssetServer = std::function<AssetResponse(std::string_view request_url)>;

// A platform facility: initialised by `build()` in registration order; at loop end its `on_exit`
// runs before the application's Exit event, its `cleanup` after it. `on_window_created` sees
// every window the application creates, on the GUI thread, before the window is first shown.
struct Facility {
  std::string identifier;
  std::function<Status(App&)> init;
  std::function<void(App&)> on_exit;
  std::function<void(App&)> cleanup;
  std::function<void(App&, Window&)> on_window_created;
};

struct TrustedCertificate {
  std::filesystem::path pem_file;
  std::string host;
};

class AppImpl;

class App {
 public:
  explicit App(std::shared_ptr<AppImpl> impl);

  // Runs the loop; calls the setup hook once when it starts (its failure stops the process with
  // "Failed to setup app: error encountered during setup hook: " + the error), delivers run
  // events, and at loop end: facilities' on_exit, on_run_event(Exit), cleanups, exit(code).
  [[noreturn]] void run(RunEventHandler on_run_event);
  // Asks the loop to exit with `code`; any thread.
  void exit(int code);
  // What the first SIGTERM, SIGINT or SIGHUP does while the loop runs: it reaches `handler` on the
  // GUI thread (never inside a signal handler), which should end the loop; without a handler it
  // ends it as exit(0). A signal during an exit, or one the loop has not taken up within
  // SIGNAL_DEADLINE, ends the process with the signal's default action (termination.h). GUI thread.
  void on_termination_signal(std::function<void(App&)> handler);
  // Whether the loop has taken a termination signal up: the session may be ending, with nobody
  // left to answer a question. Any thread.
  bool ending_for_signal() const;
  // Relaunches the program: its own file (the image file when there is one) with this process's
  // arguments, once the Exit event is delivered and the facilities are cleaned up. Off the GUI
  // thread it asks the loop to exit with RESTART_EXIT_CODE and blocks the caller for good; on it,
  // it cleans up and relaunches at once.
  [[noreturn]] void restart();
  // Runs `task` when the application ends, by an exit or a restart, after the facilities' clean-up
  // (on the thread that ends it). Any thread.
  void at_end(std::function<void()> task);

  // Windows. `create_window` waits for the GUI thread when called from another thread.
  Result<Window> create_window(WindowConfig config);
  std::optional<Window> window_by_label(std::string_view label) const;

  // Runs `task` on the GUI thread: at once when called there, else posted to its main context.
  void run_on_gui_thread(std::function<void()> task) const;
  bool on_gui_thread() const;
  // Ends the launcher's "starting" state of a launch that brings no window forward: the startup
  // sequence of `startup_id` (X11; on Wayland its token activates the window that is already
  // active, and expires when none is), or this process's own when it is "" (on Wayland its token is
  // dropped, so no later request uses it). Any thread; carried out on the GUI thread.
  void end_startup(std::string startup_id) const;

  // Identity as the builder received it.
  const std::string& identifier() const;
  const std::string& product_name() const;
  const std::optional<Icon>& window_icon() const;
  // The application configuration directory (XDG rule + identifier); nothing when unresolvable.
  std::optional<std::filesystem::path> config_dir() const;
  // The user's data directory ($XDG_DATA_HOME when absolute, else ~/.local/share).
  std::optional<std::filesystem::path> user_data_dir() const;
  // A facility's settings from the application's configuration; null when it has none.
  const nlohmann::json* plugin_settings(std::string_view facility) const;

  // Application-wide events. A raised event reaches every listener of its name, in registration
  // order, on the thread that raises it; listeners registered later hear only later events.
  void listen_app_event(std::string name, AppEventListener listener);
  void emit_app_event(std::string_view name, std::string_view payload) const;

  // State registry: one value per type for the life of the process; thread-safe.
  template <typename T>
  void manage(T value) {
    manage_any(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
  }
  // A missing value is a broken invariant: fatal stop.
  template <typename T>
  T& state() const {
    void* p = find_state(std::type_index(typeid(T)));
    if (p == nullptr) fatal_stop(std::string("state not managed: ") + typeid(T).name());
    return *static_cast<T*>(p);
  }
  template <typename T>
  T* try_state() const {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }

  bool valid() const { return impl_ != nullptr; }
  const std::shared_ptr<AppImpl>& impl() const { return impl_; }

 private:
  void manage_any(std::type_index type, std::shared_ptr<void> value);
  void* find_state(std::type_index type) const;

  std::shared_ptr<AppImpl> impl_;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& identifier(std::string id);  // "art.dulvopelke.studio"
  AppBuilder& product_name(std::string name);
  AppBuilder& window_icon(Icon icon);  // every window's icon
  AppBuilder& command_handler(CommandHandler handler);
  AppBuilder& access_check(AccessCheck check);  // no check set: every call is refused
  AppBuilder& setup(SetupHook hook);
  AppBuilder& asset_server(AssetServer server);
  // Test builds: trust exactly this self-signed certificate for `host`.
  AppBuilder& trust_certificate(TrustedCertificate certificate);
  AppBuilder& register_facility(Facility facility);
  // What shows a count on the launcher entry (`Window::set_badge_count`); none: that fails.
  AppBuilder& launcher_count(LauncherCount hook);
  // Facility identifier → its settings, as the application's configuration holds them.
  AppBuilder& plugin_settings(std::map<std::string, nlohmann::json> settings);

  // Initialises GTK on this thread (fatal stop "Failed to initialize gtk backend!" without a
  // display; fatal stop when this is not the process's main thread), initialises the facilities in
  // registration order, then sets up the web context and schemes. The first failure is the error.
  Result<App> build();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace dulvo::window_shell
