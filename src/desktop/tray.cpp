#include "desktop/tray.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is dulvo::Status.
#undef Status
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "desktop/dynamic_library.h"
#include "desktop/instance/session_bus.h"
#include "window_shell/app_internal.h"

namespace dulvo::desktop {
namespace {

// In this order: Ayatana's fork first (what current desktops ship), then the original library,
// then the unversioned development names.
constexpr std::array<const char*, 4> INDICATOR_LIBRARIES = {
    "libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
    "libappindicator3.so"};

constexpr int CATEGORY_APPLICATION_STATUS = 0;
constexpr int STATUS_ACTIVE = 1;

// The few calls of the indicator library that the tray needs; the library stays loaded for the
// life of the process (it registers GObject types).
struct Indicator {
  using NewWithPath = void* (*)(const char* id, const char* icon_name, int category, const char* theme_path);
  using SetStatus = void (*)(void* self, int status);
  using SetMenu = void (*)(void* self, GtkMenu* menu);
  using SetIconFull = void (*)(void* self, const char* icon_name, const char* description);
  using SetIconThemePath = void (*)(void* self, const char* path);
  using SetTitle = void (*)(void* self, const char* title);
  using GetType = GType (*)();
  // libdbusmenu-glib, which the indicator library loads and which makes the menu's server.
  using ServerSetTextDirection = void (*)(GObject* server, int direction);
  using TextDirectionFromNick = int (*)(const char* nick);

  NewWithPath new_with_path = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetIconFull set_icon_full = nullptr;
  SetIconThemePath set_icon_theme_path = nullptr;
  SetTitle set_title = nullptr;
  GetType get_type = nullptr;  // optional: without it, the library's own XEmbed fallback
  ServerSetTextDirection server_set_text_direction = nullptr;  // optional
  TextDirectionFromNick text_direction_from_nick = nullptr;    // optional

  bool complete() const {
    return new_with_path && set_status && set_menu && set_icon_full && set_icon_theme_path && set_title;
  }
};

std::optional<Indicator> load_indicator() {
  for (const char* name : INDICATOR_LIBRARIES) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) continue;
    Indicator found;
    found.new_with_path = library_symbol<Indicator::NewWithPath>(library, "app_indicator_new_with_path");
    found.set_status = library_symbol<Indicator::SetStatus>(library, "app_indicator_set_status");
    found.set_menu = library_symbol<Indicator::SetMenu>(library, "app_indicator_set_menu");
    found.set_icon_full = library_symbol<Indicator::SetIconFull>(library, "app_indicator_set_icon_full");
    found.set_icon_theme_path =
        library_symbol<Indicator::SetIconThemePath>(library, "app_indicator_set_icon_theme_path");
    found.set_title = library_symbol<Indicator::SetTitle>(library, "app_indicator_set_title");
    found.get_type = library_symbol<Indicator::GetType>(library, "app_indicator_get_type");
    // Looked up through the indicator library, whose dependencies they are.
    found.server_set_text_direction =
        library_symbol<Indicator::ServerSetTextDirection>(library, "dbusmenu_server_set_text_direction");
    found.text_direction_from_nick = library_symbol<Indicator::TextDirectionFromNick>(
        library, "dbusmenu_text_direction_get_value_from_nick");
    if (found.complete()) return found;
  }
  return std::nullopt;
}

const char* const DESTROYED = "the application has ended";

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

// GTK directions apply to one widget each: a menu's items and their labels are set one by one.
void set_right_to_left(GtkWidget* widget, gpointer = nullptr) {
  gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), set_right_to_left, nullptr);
}

}  // namespace

// ---- menu items ----

class MenuItemImpl {
 public:
  std::string id;
  MenuItem::Kind kind = MenuItem::Kind::Item;
  std::weak_ptr<window_shell::AppImpl> app;
  GtkWidget* widget = nullptr;  // owned (sunk reference); GUI thread only
  gulong activate_handler = 0;
  bool in_tray = false;
  MenuEventHandler on_activate;  // the tray's menu handler, once the item is in a tray
};

namespace {

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<MenuItemImpl*>(data);
  auto owner = item->app.lock();
  if (!owner || !item->on_activate) return;
  window_shell::App app = owner->handle();
  item->on_activate(app, item->id);
}

Result<MenuItem> make_item(window_shell::App& app, MenuItem::Kind kind, std::string id, std::string text,
                           bool enabled, bool checked) {
  if (!app.valid()) return make_error(DESTROYED);
  auto impl = std::make_shared<MenuItemImpl>();
  impl->id = std::move(id);
  impl->kind = kind;
  impl->app = app.impl();
  app.impl()->call_on_gui<bool>([&]() {
    GtkWidget* widget = nullptr;
    switch (kind) {
      case MenuItem::Kind::Item:
        widget = gtk_menu_item_new_with_label(text.c_str());
        break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked ? TRUE : FALSE);
        break;
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
    }
    gtk_widget_set_sensitive(widget, enabled ? TRUE : FALSE);
    impl->widget = GTK_WIDGET(g_object_ref_sink(widget));
    return true;
  });
  return MenuItem(impl);
}

}  // namespace

MenuItem::MenuItem(std::shared_ptr<MenuItemImpl> impl) : impl_(std::move(impl)) {}

Result<MenuItem> MenuItem::item(window_shell::App& app, std::string id, std::string text, bool enabled) {
  return make_item(app, Kind::Item, std::move(id), std::move(text), enabled, false);
}
Result<MenuItem> MenuItem::check(window_shell::App& app, std::string id, std::string text, bool enabled,
                                 bool checked) {
  return make_item(app, Kind::Check, std::move(id), std::move(text), enabled, checked);
}
Result<MenuItem> MenuItem::separator(window_shell::App& app) {
  return make_item(app, Kind::Separator, {}, {}, true, false);
}

const std::string& MenuItem::id() const { return impl_->id; }
MenuItem::Kind MenuItem::kind() const { return impl_->kind; }

Status MenuItem::set_checked(bool checked) {
  if (impl_->kind != Kind::Check) return make_error("not a check item");
  auto app = impl_->app.lock();
  if (!app) return make_error(DESTROYED);
  app->run_on_gui([impl = impl_, checked]() {
    auto* check = GTK_CHECK_MENU_ITEM(impl->widget);
    if ((gtk_check_menu_item_get_active(check) != FALSE) == checked) return;
    // Setting the state activates the item inside GTK; that is no click of the user's.
    if (impl->activate_handler != 0) g_signal_handler_block(impl->widget, impl->activate_handler);
    gtk_check_menu_item_set_active(check, checked ? TRUE : FALSE);
    if (impl->activate_handler != 0) g_signal_handler_unblock(impl->widget, impl->activate_handler);
  });
  return Ok{};
}

// ---- tray icons ----

class TrayImpl {
 public:
  std::string id;
  std::weak_ptr<window_shell::AppImpl> app;
  Indicator indicator;
  void* handle = nullptr;  // AppIndicator*
  std::string indicator_id;
  GtkWidget* menu = nullptr;
  // The XEmbed icon standing in while no StatusNotifier host shows the indicator; GUI thread.
  GtkStatusIcon* fallback = nullptr;
  std::string title;
  std::vector<MenuItem> items;
  TrayIconEventHandler on_icon_event;  // the indicator reports no icon events

  std::filesystem::path directory;
  unsigned next_file = 0;
  mutable std::mutex file_mutex;
  std::string current_file;  // full path; guarded by file_mutex

  // The StatusNotifier side of `can_be_shown`: whether the watcher says a host is registered.
  // `watcher_round` counts the watcher's comings and goings, so a late answer about one that has
  // gone is dropped. GUI thread only, but for `host_registered`.
  std::atomic<bool> host_registered{false};
  unsigned watcher_round = 0;
  guint watcher_watch = 0;
  guint watcher_signals = 0;
  void watch_for_hosts();
  void ask_watcher(GDBusConnection* connection, const char* owner);

  // GUI thread only.
  Status show_icon(const window_shell::Icon& icon);
};

namespace {

struct WatcherQuestion {
  TrayImpl* tray;
  unsigned round;
};

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WatcherQuestion> question(static_cast<WatcherQuestion*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool registered = false;
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      registered = g_variant_get_boolean(value) != FALSE;
    }
    if (value != nullptr) g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_clear_error(&error);  // a watcher that cannot answer shows no icon
  if (question->round == question->tray->watcher_round) question->tray->host_registered = registered;
}

void on_watcher_signal(GDBusConnection* connection, const char* sender, const char*, const char*,
                       const char* member, GVariant*, gpointer data) {
  // Hosts register and unregister: the property says how things stand afterwards.
  if (std::strcmp(member, "StatusNotifierHostRegistered") == 0 ||
      std::strcmp(member, "StatusNotifierHostUnregistered") == 0) {
    static_cast<TrayImpl*>(data)->ask_watcher(connection, sender);
  }
}

void on_watcher_appeared(GDBusConnection* connection, const char*, const char* owner, gpointer data) {
  auto* tray = static_cast<TrayImpl*>(data);
  ++tray->watcher_round;
  tray->ask_watcher(connection, owner);
}

void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* tray = static_cast<TrayImpl*>(data);
  ++tray->watcher_round;
  tray->host_registered = false;
}

// Whether an XEmbed system tray runs on the display: the owner of _NET_SYSTEM_TRAY_S<screen>.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  using GetSelectionOwner = ::Window (*)(Display*, Atom);
  // libX11 is in the process already, loaded with GDK.
  static const GetSelectionOwner get_owner =
      library_symbol<GetSelectionOwner>(RTLD_DEFAULT, "XGetSelectionOwner");
  if (get_owner == nullptr) return false;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return get_owner(gdk_x11_display_get_xdisplay(display), atom) != None;
}

}  // namespace

void TrayImpl::ask_watcher(GDBusConnection* connection, const char* owner) {
  if (watcher_signals == 0) {
    watcher_signals = g_dbus_connection_signal_subscribe(connection, WATCHER_NAME, WATCHER_NAME, nullptr,
                                                         WATCHER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_watcher_signal, this, nullptr);
  }
  g_dbus_connection_call(connection, owner, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                         on_host_answer, new WatcherQuestion{this, watcher_round});
}

void TrayImpl::watch_for_hosts() {
  // The tray lives as long as the process: the watch holds a plain pointer to it.
  watcher_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

// ---- the XEmbed fallback ----
//
// Without a StatusNotifier host the indicator library falls back to an XEmbed tray icon, made by
// the class's `fallback` function and dropped by its `unfallback` when a host appears. The
// library's own names a GtkStatusIcon after it is shown; GTK renames a realized icon by
// unrealizing it, which with a configure request still unanswered thaws the new window's updates
// once too often ("gdk_window_thaw_toplevel_updates: assertion … failed"). Ours takes its name
// before its window exists, and shows the tray's image, title and menu.

namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// A GtkStatusIcon with its name as a construct-only property: construct properties are set before
// `constructed`, where GtkStatusIcon shows its tray window, so the name is given unrealized.
struct NamedStatusIcon {
  GtkStatusIcon parent;
  char* name;
};
struct NamedStatusIconClass {
  GtkStatusIconClass parent_class;
};

constexpr guint PROP_TRAY_NAME = 1;
GObjectClass* status_icon_class = nullptr;  // the parent class, set once by the type system

void named_status_icon_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id != PROP_TRAY_NAME) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  auto* self = reinterpret_cast<NamedStatusIcon*>(object);
  g_free(self->name);
  self->name = g_value_dup_string(value);
}

void named_status_icon_constructed(GObject* object) {
  auto* self = reinterpret_cast<NamedStatusIcon*>(object);
  if (self->name != nullptr) gtk_status_icon_set_name(GTK_STATUS_ICON(object), self->name);
  status_icon_class->constructed(object);
}

void named_status_icon_finalize(GObject* object) {
  g_free(reinterpret_cast<NamedStatusIcon*>(object)->name);
  status_icon_class->finalize(object);
}

void named_status_icon_class_init(gpointer klass, gpointer) {
  status_icon_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = named_status_icon_set_property;
  object_class->constructed = named_status_icon_constructed;
  object_class->finalize = named_status_icon_finalize;
  g_object_class_install_property(
      object_class, PROP_TRAY_NAME,
      g_param_spec_string(
          "tray-name", nullptr, nullptr, nullptr,
          static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

GType named_status_icon_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_STATUS_ICON, "DulvoNamedStatusIcon", sizeof(NamedStatusIconClass),
      named_status_icon_class_init, sizeof(NamedStatusIcon), nullptr, GTypeFlags{});
  return type;
}

void pop_up_menu(GtkStatusIcon* icon, guint button, guint32 time, TrayImpl* tray) {
  gtk_menu_popup(GTK_MENU(tray->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_fallback_activate(GtkStatusIcon* icon, gpointer data) {
  pop_up_menu(icon, 1, gtk_get_current_event_time(), static_cast<TrayImpl*>(data));
}

void on_fallback_popup_menu(GtkStatusIcon* icon, guint button, guint32 time, gpointer data) {
  pop_up_menu(icon, button, time, static_cast<TrayImpl*>(data));
}

G_GNUC_END_IGNORE_DEPRECATIONS

// The slots of the indicator's class structure (app-indicator.h): the parent's class, eight
// signal slots, then `fallback` and `unfallback`.
using FallbackSlot = GtkStatusIcon* (*)(GObject* indicator);
using UnfallbackSlot = void (*)(GObject* indicator, GtkStatusIcon* icon);
constexpr std::size_t FALLBACK_OFFSET = sizeof(GObjectClass) + 8 * sizeof(void (*)());
constexpr std::size_t UNFALLBACK_OFFSET = FALLBACK_OFFSET + sizeof(FallbackSlot);

const char* const TRAY_KEY = "dulvo-tray";
// The library's own slots, set once by install_fallback, for indicators that are not a tray's.
FallbackSlot library_fallback = nullptr;
UnfallbackSlot library_unfallback = nullptr;

GtkStatusIcon* make_fallback(GObject* indicator) {
  // An XEmbed icon docks into a tray window of an X display; on any other (Wayland) it has nowhere
  // to go, and GTK meets the missing window with a CRITICAL. Without a host the icon is not shown.
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  auto* tray = static_cast<TrayImpl*>(g_object_get_data(indicator, TRAY_KEY));
  if (tray == nullptr) return library_fallback != nullptr ? library_fallback(indicator) : nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto* icon = GTK_STATUS_ICON(
      g_object_new(named_status_icon_type(), "tray-name", tray->indicator_id.c_str(), nullptr));
  gtk_status_icon_set_title(icon, tray->title.c_str());
  {
    std::lock_guard lock(tray->file_mutex);
    if (!tray->current_file.empty()) gtk_status_icon_set_from_file(icon, tray->current_file.c_str());
  }
  g_signal_connect(icon, "activate", G_CALLBACK(on_fallback_activate), tray);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_fallback_popup_menu), tray);
  G_GNUC_END_IGNORE_DEPRECATIONS
  tray->fallback = icon;
  return icon;  // the library keeps this reference and hands it back to `unfallback`
}

void drop_fallback(GObject* indicator, GtkStatusIcon* icon) {
  auto* tray = static_cast<TrayImpl*>(g_object_get_data(indicator, TRAY_KEY));
  if (tray == nullptr || icon != tray->fallback) {
    if (library_unfallback != nullptr) library_unfallback(indicator, icon);
    return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_handlers_disconnect_by_data(icon, tray);
  tray->fallback = nullptr;
  g_object_unref(icon);
}

// Once per process: the indicator class's fallback slots become ours. The class stays referenced
// for the life of the process, as the library stays loaded.
void install_fallback(const Indicator& indicator) {
  const GType type = indicator.get_type();
  GTypeQuery query{};
  g_type_query(type, &query);
  if (query.type == 0 || query.class_size < UNFALLBACK_OFFSET + sizeof(UnfallbackSlot)) return;
  auto* klass = static_cast<char*>(g_type_class_ref(type));
  FallbackSlot fallback_slot = nullptr;
  UnfallbackSlot unfallback_slot = nullptr;
  std::memcpy(&fallback_slot, klass + FALLBACK_OFFSET, sizeof fallback_slot);
  std::memcpy(&unfallback_slot, klass + UNFALLBACK_OFFSET, sizeof unfallback_slot);
  // Both or neither: each half of a pair must see icons made by its other half.
  if (fallback_slot == nullptr || unfallback_slot == nullptr) return;
  library_fallback = fallback_slot;
  library_unfallback = unfallback_slot;
  fallback_slot = make_fallback;
  unfallback_slot = drop_fallback;
  std::memcpy(klass + FALLBACK_OFFSET, &fallback_slot, sizeof fallback_slot);
  std::memcpy(klass + UNFALLBACK_OFFSET, &unfallback_slot, sizeof unfallback_slot);
}

void use_own_fallback(const Indicator& indicator) {
  if (indicator.get_type == nullptr) return;
  static std::once_flag once;
  std::call_once(once, install_fallback, indicator);
}

}  // namespace

namespace {

// $XDG_RUNTIME_DIR (GLib's user runtime directory) / identifier, only for this user.
Result<std::filesystem::path> private_runtime_dir(const std::string& identifier) {
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / identifier;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    return make_error("cannot read " + dir.string() + ": " + std::strerror(errno));
  // Tray hosts read the images from here: nobody else may place files under our names.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return make_error(dir.string() + " is not a private directory");
  }
  return dir;
}

}  // namespace

Status TrayImpl::show_icon(const window_shell::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return make_error("the tray image's pixel data does not match its size");
  }
  // Hosts cache images by name: every change gets a name never used before.
  const std::string name =
      "tray-" + id + "-" + std::to_string(::getpid()) + "-" + std::to_string(next_file++);
  const std::filesystem::path file = directory / (name + ".png");

  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message =
        "cannot write the tray image: " + std::string(error != nullptr ? error->message : "");
    g_clear_error(&error);
    ::unlink(file.c_str());
    return make_error(std::move(message));
  }
  indicator.set_icon_full(handle, name.c_str(), "");
  if (fallback != nullptr) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_file(fallback, file.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  std::string previous;
  {
    std::lock_guard lock(file_mutex);
    previous = std::exchange(current_file, file.string());
  }
  if (!previous.empty()) ::unlink(previous.c_str());
  return Ok{};
}

TrayIcon::TrayIcon(std::shared_ptr<TrayImpl> impl) : impl_(std::move(impl)) {}

const std::string& TrayIcon::id() const { return impl_->id; }

Status TrayIcon::set_icon(const window_shell::Icon& icon) {
  auto app = impl_->app.lock();
  if (!app) return make_error(DESTROYED);
  if (app->on_gui_thread()) return impl_->show_icon(icon);
  app->post([impl = impl_, icon]() { (void)impl->show_icon(icon); });
  return Ok{};
}

Status TrayIcon::set_tooltip(std::string text) {
  auto app = impl_->app.lock();
  if (!app) return make_error(DESTROYED);
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE) {
    return make_error("the tooltip is not UTF-8 without NUL characters");
  }
  app->run_on_gui([impl = impl_, text = std::move(text)]() {
    impl->title = text;
    impl->indicator.set_title(impl->handle, text.c_str());
    if (impl->fallback != nullptr) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_title(impl->fallback, text.c_str());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  });
  return Ok{};
}

std::string TrayIcon::icon_file() const {
  std::lock_guard lock(impl_->file_mutex);
  return impl_->current_file;
}

bool TrayIcon::can_be_shown() const { return impl_->host_registered || xembed_tray_present(); }

namespace {

// Tray icons in creation order; they live until the process ends.
struct TrayRegistry {
  std::mutex mutex;
  std::vector<std::shared_ptr<TrayImpl>> trays;
};
using TrayRegistryHandle = std::shared_ptr<TrayRegistry>;

void remove_tray_files(TrayRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  for (const auto& tray : registry.trays) {
    std::lock_guard file_lock(tray->file_mutex);
    if (!tray->current_file.empty()) ::unlink(tray->current_file.c_str());
    tray->current_file.clear();
  }
}

// The application's registry, made with the first tray (GUI thread); its image files go when the
// application ends.
TrayRegistry& tray_registry(window_shell::App& app) {
  if (auto* found = app.try_state<TrayRegistryHandle>()) return **found;
  auto registry = std::make_shared<TrayRegistry>();
  app.manage(registry);
  app.at_end([registry] { remove_tray_files(*registry); });
  return *registry;
}

}  // namespace

Result<TrayIcon> create_tray(window_shell::App& app, TrayConfig config) {
  if (!app.valid()) return make_error(DESTROYED);
  auto owner = app.impl();
  return owner->call_on_gui<Result<TrayIcon>>([&app, owner, &config]() -> Result<TrayIcon> {
    TrayRegistry& registry = tray_registry(app);
    {
      std::lock_guard lock(registry.mutex);
      for (const auto& tray : registry.trays) {
        if (tray->id == config.id)
          return make_error("a tray icon with id `" + config.id + "` already exists");
      }
    }
    for (const MenuItem& item : config.menu) {
      if (item.impl()->in_tray) return make_error("menu item `" + item.id() + "` is already in a tray");
    }
    auto indicator = load_indicator();
    if (!indicator) window_shell::fatal_stop(INDICATOR_MISSING);

    auto tray = std::make_shared<TrayImpl>();
    tray->id = config.id;
    tray->app = owner;
    tray->indicator = *indicator;
    tray->on_icon_event = std::move(config.on_icon_event);
    auto directory = private_runtime_dir(owner->identifier.empty() ? "dulvo" : owner->identifier);
    if (!directory) return make_error(directory.error());
    tray->directory = *directory;

    // The indicator asks GLib for the session bus asynchronously; when the tray host is on the bus
    // already, it can see the host before its connection is set, and then never registers. With
    // the shared connection open first, its request is answered at once. It stays open for the
    // life of the process, as the indicator's does.
    const bool on_a_bus = session_bus_address().has_value();
    if (on_a_bus) (void)g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);

    tray->indicator_id = owner->identifier + "." + config.id;
    tray->title = config.tooltip;
    use_own_fallback(tray->indicator);
    tray->handle = tray->indicator.new_with_path(tray->indicator_id.c_str(), "", CATEGORY_APPLICATION_STATUS,
                                                 tray->directory.c_str());
    if (tray->handle == nullptr) return make_error("the indicator could not be created");
    g_object_set_data(G_OBJECT(tray->handle), TRAY_KEY, tray.get());
    tray->indicator.set_icon_theme_path(tray->handle, tray->directory.c_str());
    tray->indicator.set_title(tray->handle, config.tooltip.c_str());
    if (config.icon) {
      Status shown = tray->show_icon(*config.icon);
      if (!shown.ok()) {
        g_object_set_data(G_OBJECT(tray->handle), TRAY_KEY, nullptr);  // the tray goes; the indicator stays
        return make_error(shown.error());
      }
    }
    // From here on the tray lives as long as the process, as the watch needs.
    if (on_a_bus) tray->watch_for_hosts();

    tray->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (MenuItem& item : config.menu) {
      auto& impl = *item.impl();
      impl.in_tray = true;
      impl.on_activate = config.on_menu_event;
      if (impl.kind != MenuItem::Kind::Separator) {
        impl.activate_handler =
            g_signal_connect(impl.widget, "activate", G_CALLBACK(on_item_activate), &impl);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), impl.widget);
    }
    tray->items = std::move(config.menu);
    if (config.right_to_left) set_right_to_left(tray->menu);
    gtk_widget_show_all(tray->menu);
    tray->indicator.set_menu(tray->handle, GTK_MENU(tray->menu));
    // The indicator makes the menu's dbusmenu server, which takes its direction from the locale;
    // GTK's direction does not reach it. A library without the call keeps the locale's.
    if (config.right_to_left && tray->indicator.server_set_text_direction != nullptr &&
        tray->indicator.text_direction_from_nick != nullptr) {
      GObject* server = nullptr;
      g_object_get(G_OBJECT(tray->handle), "dbus-menu-server", &server, nullptr);
      if (server != nullptr) {
        tray->indicator.server_set_text_direction(server, tray->indicator.text_direction_from_nick("rtl"));
        g_object_unref(server);
      }
    }
    tray->indicator.set_status(tray->handle, STATUS_ACTIVE);

    std::lock_guard lock(registry.mutex);
    registry.trays.push_back(tray);
    return TrayIcon(tray);
  });
}

std::optional<TrayIcon> tray_by_id(const window_shell::App& app, std::string_view id) {
  if (!app.valid()) return std::nullopt;
  auto* registry = app.try_state<TrayRegistryHandle>();
  if (registry == nullptr) return std::nullopt;
  std::lock_guard lock((*registry)->mutex);
  for (const auto& tray : (*registry)->trays) {
    if (tray->id == id) return TrayIcon(tray);
  }
  return std::nullopt;
}

}  // namespace dulvo::desktop
