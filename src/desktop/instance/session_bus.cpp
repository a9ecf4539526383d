/*
 * Gives the session bus address from a non-empty DBUS_SESSION_BUS_ADDRESS, else from a socket
 * named "bus" in an absolute XDG_RUNTIME_DIR.
 */
#include "desktop/instance/session_bus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace dulvo::desktop {

std::optional<std::string> session_bus_address() {
  const char* variable = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (variable != nullptr && *variable != '\0') return std::string(variable);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  // Only an existing socket counts; a missing path or a regular file gives no address.
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  // Escaping keeps characters special in D-Bus addresses, such as "," or ";", from splitting the
  // path.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

}  // namespace dulvo::desktop
