#include "window_shell/window.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is dulvo::Status.
#undef Status

#include <cstdio>
#include <exception>

#include "window_shell/app_internal.h"

namespace dulvo::window_shell {

std::string WindowContent::url() const {
  if (kind == Kind::External) return value;
  std::string_view path = value;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(APP_LOCAL_ORIGIN) + "/" + std::string(path);
}

void WindowImpl::emit(WindowEvent& event) {
  // A handler may add handlers; walk a copy.
  std::vector<WindowEventHandler> current = handlers;
  for (auto& handler : current) {
    try {
      handler(event);
    } catch (const std::exception&) {
      // One failing handler does not keep the others from the event.
    }
  }
}

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  auto keep = impl->shared_from_this();
  // The close request's handlers see the window's last geometry as a move or resize first.
  report_pending_geometry(*impl);
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  impl->emit(event);
  return event.close_cancelled() ? TRUE : FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  auto keep = impl->shared_from_this();
  impl->destroyed = true;
  g_signal_handlers_disconnect_by_data(widget, data);
  if (impl->geometry_timer != 0) g_source_remove(impl->geometry_timer);
  impl->geometry_timer = 0;
  impl->window = nullptr;
  impl->view = nullptr;
  if (auto app = impl->app.lock()) app->forget_window(impl->label);
  WindowEvent event(WindowEvent::Kind::Destroyed);
  impl->emit(event);
  impl->handlers.clear();
}

void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  auto keep = impl->shared_from_this();
  const bool active = gtk_window_is_active(GTK_WINDOW(object)) != FALSE;
  // The attention request has done its job once the user is here.
  if (active) gtk_window_set_urgency_hint(GTK_WINDOW(object), FALSE);
  WindowEvent event(active ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
  impl->emit(event);
}

// How long the window's geometry must stay put before Resized and Moved report it. A window
// manager carries out one maximize or move in several steps (the border goes, then the frame
// moves), and each step alone is a place the user never chose.
constexpr guint GEOMETRY_SETTLE_MS = 60;

void report_geometry(WindowImpl& impl) {
  GtkWindow* window = impl.window;
  if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  const PhysicalSize size{width * scale, height * scale};
  const PhysicalPoint position{x * scale, y * scale};
  if (!impl.reported_size || impl.reported_size->width != size.width ||
      impl.reported_size->height != size.height) {
    impl.reported_size = size;
    WindowEvent event = WindowEvent::resized(size);
    impl.emit(event);
  }
  if (!impl.reported_position || impl.reported_position->x != position.x ||
      impl.reported_position->y != position.y) {
    impl.reported_position = position;
    WindowEvent event = WindowEvent::moved(position);
    impl.emit(event);
  }
}

}  // namespace

void report_pending_geometry(WindowImpl& impl) {
  if (impl.geometry_timer == 0 || impl.destroyed) return;
  g_source_remove(impl.geometry_timer);
  impl.geometry_timer = 0;
  report_geometry(impl);
}

namespace {

gboolean on_geometry_settled(gpointer data) {
  auto* weak = static_cast<std::weak_ptr<WindowImpl>*>(data);
  if (auto impl = weak->lock()) {
    impl->geometry_timer = 0;
    if (!impl->destroyed) report_geometry(*impl);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  // Before the window is on screen the server reports the unframed window where the window
  // manager has not put it yet.
  if (!gtk_widget_get_mapped(widget)) return FALSE;
  if (impl->geometry_timer != 0) g_source_remove(impl->geometry_timer);
  impl->geometry_timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, GEOMETRY_SETTLE_MS, on_geometry_settled,
                         new std::weak_ptr<WindowImpl>(impl->weak_from_this()),
                         [](gpointer p) { delete static_cast<std::weak_ptr<WindowImpl>*>(p); });
  return FALSE;  // GTK's own handler allocates the new size
}

std::string css_color(const Rgba& color) {
  // Alpha as a decimal with a point whatever the locale.
  const int milli = (color.alpha * 1000 + 127) / 255;
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%d.%03d)", color.red, color.green, color.blue, milli / 1000,
                milli % 1000);
  return text;
}

void apply_background(GtkWidget* window, WebKitWebView* view, const Rgba& color) {
  const std::string css = "window { background-color: " + css_color(color) + "; background-image: none; }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
}

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

// cairo uploads each frame of the web view to the X server through MIT-SHM pools (SysV segments
// of 8 frames each) and keeps every page it has touched until a pool is given up, which happens only
// when the pool is wholly free at the moment a shared-memory image is released. Animations (the
// loader's) leave frames in flight side by side and so touch several frames' worth. Once a page has
// loaded, let the X server finish what is pending and release one small image: the idle pools go.
gboolean release_upload_pools(gpointer data) {
  GtkWidget* window = GTK_WIDGET(data);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    gdk_display_sync(gdk_window_get_display(gdk_window));
    cairo_surface_t* image =
        gdk_window_create_similar_image_surface(gdk_window, CAIRO_FORMAT_ARGB32, 64, 64, 1);
    cairo_surface_destroy(image);
  }
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // After the page's first frames, which follow the load.
  g_timeout_add_full(G_PRIORITY_LOW, 1000, release_upload_pools, g_object_ref(data), g_object_unref);
}

// A hidden window draws nothing: its pools can go until it is shown again.
void on_unmap(GtkWidget* window, gpointer) {
  g_idle_add_full(G_PRIORITY_LOW, release_upload_pools, g_object_ref(window), g_object_unref);
}

void connect_window_signals(GtkWidget* window, WindowImpl& impl) {
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &impl);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &impl);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), &impl);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), &impl);
}

Result<Window> AppImpl::create_window_on_gui(WindowConfig config) {
  if (config.label.empty()) return make_error("a window needs a label");
  auto impl = std::make_shared<WindowImpl>(config.label, weak_from_this());
  {
    std::lock_guard<std::mutex> lock(windows_mutex);
    if (windows.count(config.label) != 0) {
      return make_error("a window with label `" + config.label + "` already exists");
    }
    windows.emplace(config.label, impl);
  }

  // Scripts are injected in the order they were added: the bridge first, so the window's own
  // script can use it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (config.command_channel) add_top_frame_script(content, bridge_script);
  if (!config.initialization_script.empty()) add_top_frame_script(content, config.initialization_script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  GtkWindow* gtk = GTK_WINDOW(window);
  gtk_window_set_title(gtk, config.title.c_str());
  if (config.inner_size)
    gtk_window_set_default_size(gtk, config.inner_size->width, config.inner_size->height);
  if (config.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_inner_size->width;
    geometry.min_height = config.min_inner_size->height;
    gtk_window_set_geometry_hints(gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  if (config.background_color) apply_background(window, view, *config.background_color);

  impl->window = gtk;
  impl->view = view;
  impl->navigation_hook = std::move(config.navigation_hook);
  impl->new_window_hook = std::move(config.new_window_hook);
  impl->download_hook = std::move(config.download_hook);
  impl->popup_navigation_hook = std::move(config.popup_navigation_hook);
  connect_window_signals(window, *impl);
  g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), window, G_CONNECT_DEFAULT);
  g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), nullptr);
  attach_web_hooks(*impl);

  // Facilities see the window before it is first shown, so what they set is where it appears.
  {
    App app = handle();
    Window handle_of_window(impl);
    for (auto& facility : facilities) {
      if (facility.on_window_created) facility.on_window_created(app, handle_of_window);
    }
  }

  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    gtk_widget_show(window);
  } else {
    gtk_widget_realize(window);
  }
  impl->load(config.content.url());
  return Window(impl);
}

// ---- Window ----

namespace {

const char* const DESTROYED = "the window has been destroyed";

// Actions: run at once on the GUI thread, else post and report success.
Status act(const std::shared_ptr<WindowImpl>& impl, std::function<void(WindowImpl&)> action) {
  if (impl->destroyed) return make_error(DESTROYED);
  auto app = impl->app.lock();
  if (!app) return make_error("the application has ended");
  if (app->on_gui_thread()) {
    action(*impl);
    return Ok{};
  }
  app->post([impl, action = std::move(action)]() {
    if (!impl->destroyed) action(*impl);
  });
  return Ok{};
}

// Questions: answered on the GUI thread; other threads wait for the answer.
Result<bool> ask(const std::shared_ptr<WindowImpl>& impl, std::function<bool(WindowImpl&)> question) {
  if (impl->destroyed) return make_error(DESTROYED);
  auto app = impl->app.lock();
  if (!app) return make_error("the application has ended");
  return app->call_on_gui<Result<bool>>([impl, question = std::move(question)]() -> Result<bool> {
    if (impl->destroyed) return make_error(DESTROYED);
    return question(*impl);
  });
}

}  // namespace

void present_with_token(GtkWindow* window, const std::string& token) {
  // GTK activates the present with the display's token; without one it asks the compositor for a
  // token of its own, which no user action backs and a compositor such as mutter refuses.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!token.empty() && GDK_IS_WAYLAND_DISPLAY(display))
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  gtk_window_present(window);
}

Window::Window(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}

const std::string& Window::label() const { return impl_->label; }
const std::string& Window::webview_label() const { return impl_->label; }

Status Window::show() {
  return act(impl_, [](WindowImpl& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

Status Window::hide() {
  return act(impl_, [](WindowImpl& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}

Status Window::unminimize() {
  return act(impl_, [](WindowImpl& w) { gtk_window_deiconify(w.window); });
}

Status Window::focus() {
  return act(impl_, [](WindowImpl& w) {
    // Window managers refuse to raise a window for a request without a user timestamp (focus
    // stealing prevention); on X11 the server's current time stands in for one.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
      gtk_window_present_with_time(w.window, gdk_x11_get_server_time(native));
      // The window's _NET_STARTUP_ID names the launch it was brought forward for.
      if (!w.startup_id.empty()) gdk_window_set_startup_id(native, w.startup_id.c_str());
      w.startup_id.clear();
    } else {
      present_with_token(w.window, w.startup_id);
      w.startup_id.clear();
    }
  });
}

Status Window::set_startup_id(std::string startup_id) {
  return act(impl_, [startup_id = std::move(startup_id)](WindowImpl& w) {
    // Under Wayland it is only kept for focus(): handed to GTK at a map, the token would be spent
    // there and the present would go out with a token GTK asks for itself. On X11 it is set before
    // the window maps, so the window manager sees the launch's id with it; mapped (or mapping
    // later), GTK ends that launch's startup sequence.
    if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w.window))))
      gtk_window_set_startup_id(w.window, startup_id.c_str());
    w.startup_id = startup_id;
  });
}

Result<bool> Window::is_focused() {
  return ask(impl_, [](WindowImpl& w) { return gtk_window_is_active(w.window) != FALSE; });
}

Result<bool> Window::is_forward() {
  return ask(impl_, [](WindowImpl& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    GdkWindow* native = gtk_widget_get_window(widget);
    if (native == nullptr || !gtk_widget_get_mapped(widget)) return false;
    const bool minimized = (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return !minimized && gtk_window_is_active(w.window) != FALSE;
  });
}

Result<bool> Window::has_global_position() {
  return ask(impl_, [](WindowImpl& w) {
    return !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w.window)));
  });
}

Status Window::request_user_attention(AttentionKind) {
  // X11 has one urgency hint for both kinds; it is cleared when the window becomes active.
  return act(impl_, [](WindowImpl& w) {
    if (gtk_window_is_active(w.window) == FALSE) gtk_window_set_urgency_hint(w.window, TRUE);
  });
}

Status Window::navigate(std::string url) {
  return act(impl_, [url = std::move(url)](WindowImpl& w) { w.load(url); });
}

Status Window::set_badge_count(std::optional<std::int64_t> count) {
  if (impl_->destroyed) return make_error(DESTROYED);
  auto app = impl_->app.lock();
  if (!app) return make_error(DESTROYED);
  // One launcher entry for the application, whichever window asks.
  if (!app->launcher_count) return make_error("the application has no launcher entry");
  return app->launcher_count(count);
}

Status Window::on_window_event(WindowEventHandler handler) {
  return act(impl_, [handler = std::move(handler)](WindowImpl& w) { w.handlers.push_back(handler); });
}

bool Window::is_destroyed() const { return impl_->destroyed; }

GtkWindow* Window::gtk_window() const { return impl_->window; }
WebKitWebView* Window::web_view() const { return impl_->view; }

}  // namespace dulvo::window_shell
