/*
 * Reveals a file through a chain of asynchronous session-bus calls: `reveal_item_in_dir` fills a
 * `Reveal` record and asks for the bus, `on_bus` sends ShowItems, `on_show_items` either finishes
 * or falls back to `open_directory`, and `on_open_directory` reports the portal's answer. The
 * record travels as the callbacks' raw user data. Each callback takes it back into a `unique_ptr`,
 * then either releases it to the next call or passes it to `finish`, which destroys it along with
 * its bus reference.
 */
#include "desktop/reveal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace dulvo::desktop {
namespace {

constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* OPEN_URI_INTERFACE = "org.freedesktop.portal.OpenURI";

// The state of one request, from the first call until `done` has run.
struct Reveal {
  std::filesystem::path path;
  std::string uri;
  RevealDone done;
  GDBusConnection* bus = nullptr;  // owned once the bus is known
  // Kept from the first attempt so a failing fallback can report both errors in one message.
  std::string show_items_error;

  ~Reveal() {
    if (bus != nullptr) g_object_unref(bus);
  }
};

// Frees `error` in every case; `fallback` is used only when no error object was returned.
std::string take_message(GError* error, const char* fallback) {
  std::string message = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return message;
}

// The record, and with it the bus reference, is destroyed when this returns, after `done` has run.
void finish(std::unique_ptr<Reveal> reveal, Status status) {
  if (reveal->done) reveal->done(std::move(status));
}

void on_open_directory(GObject* source, GAsyncResult* result, gpointer data) {
  // Taking ownership back here means every return path below frees the record.
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr, result, &error);
  // Reached only after ShowItems failed, so the message names both failures.
  if (reply == nullptr) {
    std::string message =
        "ShowItems: " + reveal->show_items_error + "; OpenDirectory: " + take_message(error, "no answer");
    finish(std::move(reveal), make_error(std::move(message)));
    return;
  }
  // The portal answers with a request handle; the file manager opens on its own from there.
  g_variant_unref(reply);
  finish(std::move(reveal), Ok{});
}

void open_directory(std::unique_ptr<Reveal> reveal) {
  // The portal takes the file itself, not its name: a sandboxed caller may name nothing.
  const int fd = ::open(reveal->path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    std::string message = "ShowItems: " + reveal->show_items_error + "; OpenDirectory: cannot open " +
                          reveal->path.string() + ": " + std::strerror(errno);
    finish(std::move(reveal), make_error(std::move(message)));
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GDBusConnection* bus = reveal->bus;
  // The handle argument 0 is an index into `fds`, which holds only the opened descriptor; the
  // empty string is the parent window.
  g_dbus_connection_call_with_unix_fd_list(bus, PORTAL_NAME, PORTAL_PATH, OPEN_URI_INTERFACE, "OpenDirectory",
                                           g_variant_new("(sha{sv})", "", 0, &options), G_VARIANT_TYPE("(o)"),
                                           G_DBUS_CALL_FLAGS_NONE, -1, fds, nullptr, on_open_directory,
                                           reveal.release());
  g_object_unref(fds);
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    finish(std::move(reveal), Ok{});
    return;
  }
  // ShowItems failed or had no owner; the portal is tried next with the same record.
  reveal->show_items_error = take_message(error, "no answer");
  open_directory(std::move(reveal));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  // From here the record owns the connection, and its destructor releases it.
  reveal->bus = g_bus_get_finish(result, &error);
  if (reveal->bus == nullptr) {
    finish(std::move(reveal), make_error("no session bus: " + take_message(error, "unknown error")));
    return;
  }
  // A NULL-terminated array for the `^as` argument; the call's second argument is an empty startup
  // id.
  const char* uris[] = {reveal->uri.c_str(), nullptr};
  GDBusConnection* bus = reveal->bus;
  g_dbus_connection_call(bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_show_items, reveal.release());
}

}  // namespace

Status reveal_item_in_dir(const std::filesystem::path& path, RevealDone done) {
  // `g_filename_to_uri` accepts only absolute names, so relative ones are turned away before it.
  if (!path.is_absolute()) return make_error("not an absolute path: " + path.string());
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr)
    return make_error("no file URI for " + path.string() + ": " + take_message(error, "unknown"));
  auto reveal = std::make_unique<Reveal>();
  reveal->path = path;
  reveal->uri = uri;
  reveal->done = std::move(done);
  g_free(uri);
  // Ownership passes to `on_bus`; `Ok` here means only that the request is on its way.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, reveal.release());
  return Ok{};
}

}  // namespace dulvo::desktop
