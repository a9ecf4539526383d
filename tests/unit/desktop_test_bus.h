// A private session bus for the desktop-facility tests, and a way to run the default main
// context until something has happened.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace dulvo::desktop::test_support {

// Iterates the default main context until `done` holds or `timeout` has passed.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void spin_for(std::chrono::milliseconds duration) {
  spin_until([] { return false; }, duration);
}

// One dbus-daemon for the whole test program; DBUS_SESSION_BUS_ADDRESS points at it.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // The shared connection would end the process when the daemon goes away.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      g_object_unref(shared);
    }
    // Stopped but not released: releasing waits for the shared connection to be freed, and
    // libunity keeps it for the life of the process.
    g_test_dbus_stop(bus_);
  }

  static std::string address() { return g_getenv("DBUS_SESSION_BUS_ADDRESS"); }

  // A separate connection, standing for another process on the bus.
  static GDBusConnection* connect_peer() {
    GError* error = nullptr;
    GDBusConnection* peer = g_dbus_connection_new_for_address_sync(
        address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(peer, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return peer;
  }

  // Gives up `name`; once this returns the bus has let it go.
  static void release_name(GDBusConnection* peer, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

  // Owns `name` for `peer`; true when it is now the primary owner.
  static bool own_name(GDBusConnection* peer, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4U /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
      return false;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // PRIMARY_OWNER
  }

 private:
  GTestDBus* bus_ = nullptr;
};

}  // namespace dulvo::desktop::test_support
