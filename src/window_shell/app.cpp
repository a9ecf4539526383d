#include "window_shell/app.h"

#include <gdk/gdkwayland.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "window_shell/app_internal.h"
#include "window_shell/frame_guard/frame_guard_rules.h"
#include "window_shell/logic/files.h"
#include "window_shell/process.h"
#include "window_shell/termination.h"

namespace dulvo::window_shell {

void fatal_stop(std::string_view message) { stop_process(message); }

namespace {

// "web-extensions" beside the running program (the build tree), else in "lib/dulvo-studio" beside
// the folder that holds it (the install tree).
std::filesystem::path web_extensions_directory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = error ? std::filesystem::path(".") : program.parent_path();
  const std::string name(frame_guard::EXTENSIONS_FOLDER);
  if (std::filesystem::is_directory(folder / name, error)) return folder / name;
  return folder.parent_path() / "lib" / "dulvo-studio" / name;
}

}  // namespace

namespace {

bool on_process_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    // An exception must not unwind through the C main loop.
    fatal_stop(std::string("unhandled exception on the GUI thread: ") + e.what());
  } catch (...) {
    fatal_stop("unhandled exception on the GUI thread");
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// ---- the app-local origin ----

void on_app_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse asset;
  if (!app->asset_server) {
    asset = {404, "text/plain; charset=utf-8", {}};
  } else {
    try {
      asset = app->asset_server(uri != nullptr ? uri : "");
    } catch (const std::exception&) {
      asset = {500, "text/plain; charset=utf-8", {}};
    }
  }
  auto* body = new std::vector<std::uint8_t>(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      body);
  finish_with_bytes(request, asset.status, asset.media_type, bytes, nullptr);
  g_bytes_unref(bytes);
}

gboolean on_loop_started(gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  if (app->setup_hook) {
    App handle = app->handle();
    std::string failure;
    try {
      Status status = app->setup_hook(handle);
      if (!status.ok()) failure = status.error();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) fatal_stop("Failed to setup app: error encountered during setup hook: " + failure);
  }
  app->deliver_run_event(RunEvent{RunEvent::Kind::Ready, 0});
  return G_SOURCE_REMOVE;
}

// A termination signal, taken up by the main loop: the session is ending (logout, a service
// manager's stop, kill, a terminal), so the program ends in order rather than dying mid-write.
gboolean deliver_termination_signal(gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  signal_taken_up();
  app->signalled.store(true);
  if (app->on_termination) {
    App handle = app->handle();
    app->on_termination(handle);
  } else {
    app->request_exit(0);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void finish_with_bytes(WebKitURISchemeRequest* request, std::uint16_t status, const std::string& content_type,
                       GBytes* bytes, SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  if (headers != nullptr) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- AppImpl ----

void AppImpl::post(std::function<void()> task) {
  g_main_context_invoke_full(main_context, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), free_task);
}

void AppImpl::deliver_run_event(const RunEvent& event) {
  if (!on_run_event) return;
  App app = handle();
  on_run_event(app, event);
}

void AppImpl::request_exit(int code) {
  exit_under_way();
  std::weak_ptr<AppImpl> weak = weak_from_this();
  post([weak, code]() {
    auto app = weak.lock();
    if (!app || app->exit_requested) return;
    app->exit_requested = true;
    app->exit_code = code;
    app->deliver_run_event(RunEvent{RunEvent::Kind::ExitRequested, code});
    g_main_loop_quit(app->main_loop);
  });
}

std::shared_ptr<WindowImpl> AppImpl::window_for_view(WebKitWebView* view) const {
  if (view == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(windows_mutex);
  for (const auto& [label, window] : windows) {
    if (window->view == view) return window;
  }
  return nullptr;
}

void AppImpl::forget_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(windows_mutex);
  windows.erase(label);
}

// ---- App ----

App::App(std::shared_ptr<AppImpl> impl) : impl_(std::move(impl)) {}

void App::run(RunEventHandler on_run_event) {
  if (!impl_) fatal_stop("run called on an empty application handle");
  if (!impl_->on_gui_thread()) fatal_stop("the run loop must run on the thread that built the application");
  impl_->on_run_event = std::move(on_run_event);
  // From here on a first signal asks this loop for an orderly exit; one it does not take up in
  // time, or any later one, still ends the process. Posted to this loop's context explicitly:
  // run anywhere else, the exit would not be the loop's.
  watch_termination_signals([app = impl_.get()](int) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, deliver_termination_signal, app, nullptr);
    g_source_attach(source, app->main_context);
    g_source_unref(source);
  });
  g_idle_add_full(G_PRIORITY_HIGH, on_loop_started, impl_.get(), nullptr);
  g_main_loop_run(impl_->main_loop);

  const int code = impl_->exit_code;
  // A window maximized or moved just before the exit has its geometry reported before the
  // facilities see the Exit event: its settle timer would never fire now.
  std::vector<std::shared_ptr<WindowImpl>> open_windows;
  {
    std::lock_guard<std::mutex> lock(impl_->windows_mutex);
    for (const auto& entry : impl_->windows) open_windows.push_back(entry.second);
  }
  for (auto& window : open_windows) report_pending_geometry(*window);
  for (auto& facility : impl_->facilities) {
    if (facility.on_exit) facility.on_exit(*this);
  }
  impl_->deliver_run_event(RunEvent{RunEvent::Kind::Exit, code});
  impl_->cleanup_facilities(*this);
  impl_->run_end_tasks();
  if (impl_->relaunch) impl_->relaunch_now(code);
  std::fflush(nullptr);
  std::exit(code);
}

void AppImpl::cleanup_facilities(App& app) {
  for (auto it = facilities.rbegin(); it != facilities.rend(); ++it) {
    if (it->cleanup) it->cleanup(app);
  }
}

void AppImpl::run_end_tasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(end_tasks_mutex);
    tasks.swap(end_tasks);
  }
  for (auto& task : tasks) task();
}

void App::at_end(std::function<void()> task) {
  if (!impl_ || !task) return;
  std::lock_guard<std::mutex> lock(impl_->end_tasks_mutex);
  impl_->end_tasks.push_back(std::move(task));
}

void AppImpl::relaunch_now(int code) {
  // argv[0] stays what it was; the file started is the program's own.
  std::vector<char*> argv;
  argv.push_back(own_file.data());
  if (arguments.empty()) arguments.push_back(own_file);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr, nullptr,
                     &error)) {
    std::fprintf(stderr, "cannot restart %s: %s\n", own_file.c_str(), error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
  }
  std::fflush(nullptr);
  std::exit(code);
}

void App::restart() {
  if (!impl_) fatal_stop("restart called on an empty application handle");
  impl_->relaunch = true;
  exit_under_way();
  if (impl_->on_gui_thread()) {
    impl_->cleanup_facilities(*this);
    impl_->run_end_tasks();
    impl_->relaunch_now(RESTART_EXIT_CODE);
  }
  impl_->request_exit(RESTART_EXIT_CODE);
  for (;;) pause();
}

void App::exit(int code) {
  if (impl_) impl_->request_exit(code);
}

void App::on_termination_signal(std::function<void(App&)> handler) {
  if (impl_) impl_->on_termination = std::move(handler);
}

bool App::ending_for_signal() const { return impl_ && impl_->signalled.load(); }

Result<Window> App::create_window(WindowConfig config) {
  if (!impl_) return make_error("no application");
  auto app = impl_;
  return app->call_on_gui<Result<Window>>(
      [app, config = std::move(config)]() mutable { return app->create_window_on_gui(std::move(config)); });
}

std::optional<Window> App::window_by_label(std::string_view label) const {
  if (!impl_) return std::nullopt;
  std::lock_guard<std::mutex> lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return Window(it->second);
}

void App::run_on_gui_thread(std::function<void()> task) const {
  if (impl_) impl_->run_on_gui(std::move(task));
}

bool App::on_gui_thread() const { return impl_ && impl_->on_gui_thread(); }

void App::end_startup(std::string startup_id) const {
  run_on_gui_thread([impl = impl_, startup_id = std::move(startup_id)] {
    GdkDisplay* wayland = gdk_display_get_default();
    if (wayland != nullptr && !GDK_IS_WAYLAND_DISPLAY(wayland)) wayland = nullptr;
    if (!startup_id.empty() && wayland != nullptr) {
      // The compositor ends a launch when its token activates a surface, and GTK has no other way
      // to end it under Wayland. A window that is already active is activated with it, which
      // changes nothing on the screen; with none active the token simply expires.
      if (impl == nullptr) return;
      GtkWindow* active = nullptr;
      {
        std::lock_guard<std::mutex> lock(impl->windows_mutex);
        for (const auto& [label, window] : impl->windows) {
          if (!window->destroyed && window->window != nullptr &&
              gtk_window_is_active(window->window) != FALSE) {
            active = window->window;
            break;
          }
        }
      }
      if (active != nullptr) present_with_token(active, startup_id);
      return;
    }
    if (!startup_id.empty()) {
      gdk_notify_startup_complete_with_id(startup_id.c_str());
      return;
    }
    gdk_notify_startup_complete();
    if (wayland != nullptr) gdk_wayland_display_set_startup_notification_id(wayland, nullptr);
  });
}

const std::string& App::identifier() const { return impl_->identifier; }
const std::string& App::product_name() const { return impl_->product_name; }
const std::optional<Icon>& App::window_icon() const { return impl_->window_icon; }

std::optional<std::filesystem::path> App::config_dir() const {
  return app_config_dir(impl_->environment, impl_->identifier);
}

std::optional<std::filesystem::path> App::user_data_dir() const {
  return window_shell::user_data_dir(impl_->environment);
}

const nlohmann::json* App::plugin_settings(std::string_view facility) const {
  if (!impl_) return nullptr;
  auto it = impl_->plugin_settings.find(facility);
  return it == impl_->plugin_settings.end() ? nullptr : &it->second;
}

void App::listen_app_event(std::string name, AppEventListener listener) {
  if (!impl_ || !listener) return;
  std::lock_guard<std::mutex> lock(impl_->app_events_mutex);
  impl_->app_event_listeners.emplace(std::move(name), std::move(listener));
}

void App::emit_app_event(std::string_view name, std::string_view payload) const {
  if (!impl_) return;
  // Called outside the lock, so a listener may register listeners or raise events itself.
  std::vector<AppEventListener> listeners;
  {
    std::lock_guard<std::mutex> lock(impl_->app_events_mutex);
    auto [first, last] = impl_->app_event_listeners.equal_range(name);
    for (auto it = first; it != last; ++it) listeners.push_back(it->second);
  }
  for (const auto& listener : listeners) listener(payload);
}

void App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  if (!impl_) fatal_stop("state registered on an empty application handle");
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  impl_->states.emplace(type, std::move(value));  // keeps the first value of a type
}

void* App::find_state(std::type_index type) const {
  if (!impl_) return nullptr;
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : it->second.get();
}

// ---- AppBuilder ----

struct AppBuilder::Parts {
  std::string identifier;
  std::string product_name;
  std::optional<Icon> window_icon;
  CommandHandler command_handler;
  AccessCheck access_check;
  SetupHook setup_hook;
  AssetServer asset_server;
  std::optional<TrustedCertificate> certificate;
  std::vector<Facility> facilities;
  std::map<std::string, nlohmann::json> plugin_settings;
  LauncherCount launcher_count;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::identifier(std::string id) {
  parts_->identifier = std::move(id);
  return *this;
}
AppBuilder& AppBuilder::product_name(std::string name) {
  parts_->product_name = std::move(name);
  return *this;
}
AppBuilder& AppBuilder::window_icon(Icon icon) {
  parts_->window_icon = std::move(icon);
  return *this;
}
AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::access_check(AccessCheck check) {
  parts_->access_check = std::move(check);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_->setup_hook = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::asset_server(AssetServer server) {
  parts_->asset_server = std::move(server);
  return *this;
}
AppBuilder& AppBuilder::trust_certificate(TrustedCertificate certificate) {
  parts_->certificate = std::move(certificate);
  return *this;
}
AppBuilder& AppBuilder::register_facility(Facility facility) {
  parts_->facilities.push_back(std::move(facility));
  return *this;
}
AppBuilder& AppBuilder::launcher_count(LauncherCount hook) {
  parts_->launcher_count = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::plugin_settings(std::map<std::string, nlohmann::json> settings) {
  parts_->plugin_settings = std::move(settings);
  return *this;
}

namespace {

WebKitWebsiteDataManager* new_data_manager(const AppImpl& app) {
  auto data_dir = app_data_dir(app.environment, app.identifier);
  auto cache_dir = app_cache_dir(app.environment, app.identifier);
  // Without a home there is nowhere to keep the session; it then lasts as long as the process.
  if (!data_dir || !cache_dir) return webkit_website_data_manager_new_ephemeral();
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir->c_str(),
                   "base-cache-directory", cache_dir->c_str(), nullptr));
  const std::string cookies = (*data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

// The web and network processes measure their own footprint on a timer (30 s by default), also
// while the window sits hidden in the tray. A system running short of memory is still reported to
// them at once by the engine's monitor in this process, so their own measurement can wait longer.
constexpr double MEMORY_POLL_INTERVAL_SECONDS = 120.0;

WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(settings, MEMORY_POLL_INTERVAL_SECONDS);
  return settings;
}

}  // namespace

Result<App> AppBuilder::build() {
  if (!on_process_main_thread()) fatal_stop("the event loop must be created on the main thread");
  if (!gtk_init_check(nullptr, nullptr)) fatal_stop("Failed to initialize gtk backend!");
  // The windows' class (WM_CLASS) is the identifier whatever the executable is called, so the
  // installed desktop entry's StartupWMClass always matches. GTK's initialisation sets its own.
  if (!parts_->identifier.empty()) gdk_set_program_class(parts_->identifier.c_str());

  auto impl = std::make_shared<AppImpl>();
  impl->identifier = std::move(parts_->identifier);
  impl->product_name = std::move(parts_->product_name);
  impl->window_icon = std::move(parts_->window_icon);
  impl->command_handler = std::move(parts_->command_handler);
  impl->access_check = std::move(parts_->access_check);
  impl->setup_hook = std::move(parts_->setup_hook);
  impl->asset_server = std::move(parts_->asset_server);
  impl->facilities = std::move(parts_->facilities);
  impl->launcher_count = std::move(parts_->launcher_count);
  for (auto& [facility, settings] : parts_->plugin_settings)
    impl->plugin_settings.emplace(facility, std::move(settings));
  impl->environment = process_environment();
  impl->invocation_key = new_invocation_key();
  impl->bridge_script = bridge_script(impl->invocation_key);
  impl->gui_thread = std::this_thread::get_id();
  impl->arguments = process_arguments();
  if (Result<std::filesystem::path> own = program_path()) impl->own_file = own->string();
  impl->main_context = g_main_context_default();
  impl->main_loop = g_main_loop_new(impl->main_context, FALSE);

  if (!impl->identifier.empty()) g_set_prgname(impl->identifier.c_str());

  if (impl->window_icon) {
    const Icon& icon = *impl->window_icon;
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
      return make_error("the window icon's pixel data does not match its size");
    }
  }

  App app(impl);
  for (auto& facility : impl->facilities) {
    if (!facility.init) continue;
    Status status = facility.init(app);
    if (!status.ok()) {
      return make_error("facility " + facility.identifier + " failed to initialise: " + status.error());
    }
  }

  // The web engine comes after the facilities: a second launch, which ends inside the
  // single-instance facility, never starts WebKit's network process.
  WebKitWebsiteDataManager* data_manager = new_data_manager(*impl);
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
  // The network process takes the settings current when it starts, which is after this point;
  // the web processes take the context's.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  impl->web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data_manager);
  // The frame guard (frame_guard/) sits beside the program. Without it, guarded web views let no
  // navigation through whose frame they cannot tell.
  webkit_web_context_set_web_extensions_directory(impl->web_context, web_extensions_directory().c_str());
  share_invocation_key(impl->web_context, impl->invocation_key);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  const std::string local_scheme(APP_LOCAL_SCHEME);
  const std::string ipc_scheme(IPC_SCHEME);
  // The callbacks get the raw AppImpl: the web context lives exactly as long as the AppImpl,
  // which the process never releases while the loop runs.
  webkit_web_context_register_uri_scheme(impl->web_context, local_scheme.c_str(), on_app_local_request,
                                         impl.get(), nullptr);
  webkit_web_context_register_uri_scheme(impl->web_context, ipc_scheme.c_str(), on_channel_request,
                                         impl.get(), nullptr);
  // Secure: the loader is a secure context, and https pages may fetch the channel.
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());

  if (parts_->certificate) {
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(parts_->certificate->pem_file.c_str(), &error);
    if (certificate == nullptr) {
      std::string message = "cannot load the certificate " + parts_->certificate->pem_file.string() + ": " +
                            (error != nullptr ? error->message : "unknown error");
      if (error != nullptr) g_error_free(error);
      return make_error(std::move(message));
    }
    webkit_web_context_allow_tls_certificate_for_host(impl->web_context, certificate,
                                                      parts_->certificate->host.c_str());
    g_object_unref(certificate);
  }

  if (impl->window_icon) {
    const Icon& icon = *impl->window_icon;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  attach_downloads(*impl);
  return app;
}

}  // namespace dulvo::window_shell
