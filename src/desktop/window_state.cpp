#include "desktop/window_state.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "window_shell/logic/files.h"

namespace dulvo::desktop {
namespace fs = std::filesystem;
namespace {

struct Store {
  WindowStateSettings settings;
  std::mutex cache_mutex;
  WindowStateCache cache;
  // Held while a restore runs: the moves and resizes it causes are not the user's.
  std::atomic<bool> restoring{false};
};

std::optional<WindowStateCache> load_cache(const fs::path& path) {
  // A FIFO, a device or an oversized file there is a damaged file: an empty cache.
  Result<std::string> text = window_shell::read_small_file(path);
  if (!text) return std::nullopt;
  return read_window_state_file(*text);
}

bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native != nullptr && (gdk_window_get_state(native) & flag) != 0;
}

std::uint32_t to_unsigned(int value) { return value > 0 ? static_cast<std::uint32_t>(value) : 0; }

// What the window reports, in physical pixels.
WindowSnapshot snapshot(GtkWindow* window) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  WindowSnapshot shot;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  shot.width = to_unsigned(width * scale);
  shot.height = to_unsigned(height * scale);
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  shot.x = x * scale;
  shot.y = y * scale;
  shot.maximized = gtk_window_is_maximized(window) != FALSE;
  shot.minimized = has_state(window, GDK_WINDOW_STATE_ICONIFIED);
  shot.decorated = gtk_window_get_decorated(window) != FALSE;
  shot.fullscreen = has_state(window, GDK_WINDOW_STATE_FULLSCREEN);
  // GTK answers for an unmapped window with the place it would pick when showing it again.
  shot.hidden = !gtk_widget_get_mapped(GTK_WIDGET(window));
  return shot;
}

std::vector<Rect> monitors_of(GtkWindow* window) {
  std::vector<Rect> monitors;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const std::int64_t scale = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back({area.x * scale, area.y * scale, area.width * scale, area.height * scale});
  }
  return monitors;
}

// GTK sizes windows in logical pixels and refuses a size of 0.
int logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::clamp<std::int64_t>(physical / scale, 1, G_MAXINT));
}

void apply(GtkWindow* window, const WindowState& state, std::uint32_t flags) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if ((flags & STATE_DECORATED) != 0) gtk_window_set_decorated(window, state.decorated ? TRUE : FALSE);
  if ((flags & STATE_POSITION) != 0) {
    if (auto point = restore_position(state, monitors_of(window))) {
      gtk_window_move(window, point->first / scale, point->second / scale);
    }
  }
  if ((flags & STATE_SIZE) != 0) {
    gtk_window_resize(window, logical(state.width, scale), logical(state.height, scale));
  }
  if ((flags & STATE_MAXIMIZED) != 0 && state.maximized) gtk_window_maximize(window);
  if ((flags & STATE_FULLSCREEN) != 0) {
    if (state.fullscreen) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
  }
}

// The flags for this window's display: under Wayland its position is not the user's place.
std::uint32_t display_flags(window_shell::Window& window, std::uint32_t flags) {
  Result<bool> global = window.has_global_position();
  return flags_for_display(flags, !global || *global);
}

void restore(Store& store, window_shell::Window& window) {
  GtkWindow* gtk = window.gtk_window();
  if (gtk == nullptr) return;
  const std::uint32_t flags = display_flags(window, store.settings.restore_flags);
  store.restoring = true;
  {
    std::lock_guard<std::mutex> lock(store.cache_mutex);
    auto it = store.cache.find(window.label());
    if (it == store.cache.end() || it->second.is_default()) {
      store.cache.insert_or_assign(window.label(), fresh_state(snapshot(gtk), flags));
    } else {
      apply(gtk, it->second, flags);
    }
  }
  store.restoring = false;
}

void record(Store& store, window_shell::Window& window, const window_shell::WindowEvent& event) {
  using Kind = window_shell::WindowEvent::Kind;
  const Kind kind = event.kind();
  if (kind != Kind::Resized && kind != Kind::Moved && kind != Kind::CloseRequested) return;
  if (kind != Kind::CloseRequested && store.restoring) return;
  GtkWindow* gtk = window.gtk_window();
  if (gtk == nullptr) return;
  const WindowSnapshot shot = snapshot(gtk);
  const std::uint32_t flags = display_flags(window, store.settings.save_flags);
  std::lock_guard<std::mutex> lock(store.cache_mutex);
  WindowState& state = store.cache[window.label()];
  if (kind == Kind::Resized) {
    record_resized(state, to_unsigned(event.size().width), to_unsigned(event.size().height), shot.maximized,
                   shot.minimized);
  } else if (kind == Kind::Moved) {
    record_moved(state, event.position().x, event.position().y, shot.minimized, flags);
  } else {
    update_state(state, shot, flags);
  }
}

void save(Store& store, window_shell::App& app) {
  auto dir = app.config_dir();
  if (!dir) return;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(store.cache_mutex);
    for (auto& [label, state] : store.cache) {
      auto window = app.window_by_label(label);
      if (!window || window->is_destroyed() || window->gtk_window() == nullptr) continue;
      update_state(state, snapshot(window->gtk_window()), display_flags(*window, store.settings.save_flags));
    }
    text = write_window_state_file(store.cache);
  }
  std::error_code ignored;  // a directory that cannot be made shows in the write
  fs::create_directories(*dir, ignored);
  // The exit goes on regardless.
  (void)window_shell::write_file_atomic(*dir / store.settings.file_name, text);
}

// A window hidden to the tray is how a resident program usually sits when the session ends, and
// the end of an X session leaves no orderly exit: the file is written then too.
struct SaveOnHide {
  std::shared_ptr<Store> store;
  std::weak_ptr<window_shell::AppImpl> app;
};

void on_window_hidden(GtkWidget* widget, gpointer data) {
  auto* target = static_cast<SaveOnHide*>(data);
  if (gtk_widget_in_destruction(widget)) return;  // closed for good: the exit saves
  auto app = target->app.lock();
  if (!app) return;
  window_shell::App handle(app);
  save(*target->store, handle);
}

}  // namespace

window_shell::Facility window_state_facility(WindowStateSettings settings) {
  auto store = std::make_shared<Store>();
  store->settings = std::move(settings);

  window_shell::Facility facility;
  facility.identifier = "window-state";
  facility.init = [store](window_shell::App& app) -> Status {
    // A missing or damaged file means an empty cache; it is rewritten at the next exit.
    if (auto dir = app.config_dir()) {
      if (auto cache = load_cache(*dir / store->settings.file_name)) store->cache = std::move(*cache);
    }
    return Ok{};
  };
  facility.on_window_created = [store](window_shell::App& app, window_shell::Window& window) {
    restore(*store, window);
    {
      std::lock_guard<std::mutex> lock(store->cache_mutex);
      store->cache.try_emplace(window.label());
    }
    (void)window.on_window_event(
        [store, window](window_shell::WindowEvent& event) mutable { record(*store, window, event); });
    if (GtkWindow* gtk = window.gtk_window()) {
      g_signal_connect_data(
          gtk, "hide", G_CALLBACK(on_window_hidden), new SaveOnHide{store, app.impl()},
          [](gpointer data, GClosure*) { delete static_cast<SaveOnHide*>(data); }, GConnectFlags{});
    }
  };
  facility.on_exit = [store](window_shell::App& app) { save(*store, app); };
  return facility;
}

}  // namespace dulvo::desktop
