#include "desktop/notifications.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace dulvo::desktop {
namespace {

constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
constexpr const char* NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications";

struct NotifyRequest {
  NotificationSource source;
  std::string summary;
  std::string body;
};

// D-Bus strings are UTF-8 without NUL; g_utf8_validate with a length refuses a NUL byte.
bool is_dbus_text(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer) {
  // The notification id is of no use to us, and a failure has no one to go to.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyRequest> request(static_cast<NotifyRequest*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  const NotificationSource& source = request->source;
  GVariant* no_actions = g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!source.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(source.desktop_entry.c_str()));
  }
  GVariant* arguments =
      g_variant_new("(susss@asa{sv}i)", source.app_name.c_str(), 0U, source.app_icon.c_str(),
                    request->summary.c_str(), request->body.c_str(), no_actions, &hints, -1);
  // Auto-start stays allowed: desktops often start their notification server on demand. The call
  // is asynchronous, so activation never holds up the caller.
  g_dbus_connection_call(bus, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "Notify",
                         arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_notify_reply, nullptr);
  g_object_unref(bus);
}

gboolean start_notify(gpointer data) {
  // The bus callback owns its own copy; `data` belongs to the invocation and is freed with it.
  auto* pending = new NotifyRequest(std::move(*static_cast<NotifyRequest*>(data)));
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, pending);
  return G_SOURCE_REMOVE;
}

void free_request(gpointer data) { delete static_cast<NotifyRequest*>(data); }

}  // namespace

Status show_notification(const NotificationSource& source, std::string_view title,
                         std::optional<std::string_view> body) {
  if (!is_dbus_text(title) || (body && !is_dbus_text(*body))) {
    return make_error("notification text is not UTF-8 without NUL characters");
  }
  if (!is_dbus_text(source.app_name) || !is_dbus_text(source.app_icon) ||
      !is_dbus_text(source.desktop_entry)) {
    return make_error("notification source is not UTF-8 without NUL characters");
  }
  auto request = std::make_unique<NotifyRequest>();
  request->source = source;
  request->summary = std::string(title);
  request->body = body ? std::string(*body) : std::string();
  // The bus callbacks are dispatched by the default main context (the GUI loop), whichever thread
  // asks: queued there when another thread owns it, run at once otherwise.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, start_notify, request.release(), free_request);
  return Ok{};
}

window_shell::Facility notification_facility(NotificationSettings settings) {
  window_shell::Facility facility;
  facility.identifier = std::string(NOTIFICATION_FACILITY);
  facility.init = [settings = std::move(settings)](window_shell::App& app) -> Status {
    app.manage(Notifier(NotificationSource{app.product_name(), settings.app_icon, settings.desktop_entry}));
    return Ok{};
  };
  return facility;
}

const Notifier& notifier(const window_shell::App& app) { return app.state<Notifier>(); }

}  // namespace dulvo::desktop
