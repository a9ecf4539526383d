#include "desktop/instance/single_instance_bus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "url/url.h"

namespace dulvo::desktop {

std::string single_instance_bus_name(std::string_view identifier) {
  return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name) {
  std::string path(bus_name);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  for (char& c : path) {
    if (c == '-') c = '_';
  }
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

std::string lossy_utf8(std::string_view text) { return url::utf8_decode_lossy(text); }

std::string activation_interface(std::string_view bus_name) {
  // Interface names are stricter than bus names: no "-", and no element that begins with a digit.
  std::string name;
  bool element_start = true;
  for (const char c : std::string(bus_name) + std::string(ACTIVATION_INTERFACE_SUFFIX)) {
    if (element_start && c >= '0' && c <= '9') name.push_back('_');
    name.push_back(c == '-' ? '_' : c);
    element_start = c == '.';
  }
  return g_dbus_is_interface_name(name.c_str()) ? name : std::string();
}

bool is_usable_startup_token(std::string_view token) {
  if (token.empty() || token.size() > MAX_STARTUP_TOKEN) return false;
  if (lossy_utf8(token) != token) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const auto byte = static_cast<unsigned char>(token[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < token.size() && static_cast<unsigned char>(token[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

std::string launch_startup_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_usable_startup_token(value)) return value;
  }
  return {};
}

namespace {

constexpr guint32 DO_NOT_QUEUE = 4;
constexpr guint32 PRIMARY_OWNER = 1;
constexpr guint32 EXISTS = 3;

const char* const INTROSPECTION =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='argv' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// The interface that carries a launch's startup token; its name follows the bus name's.
std::string activation_introspection(const std::string& bus_name) {
  return "<node><interface name='" + activation_interface(bus_name) + "'><method name='" +
         std::string(ACTIVATION_METHOD) +
         "'><arg name='token' type='s' direction='in'/></method></interface></node>";
}

// Senders whose token waits for their ExecuteCallback; a sender that never makes the call leaves
// its entry only until this many others have come after it.
constexpr std::size_t MAX_WAITING_TOKENS = 16;

GDBusConnection* connect_to(const std::string& address, GError** error) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

std::string error_text(GError* error) { return error != nullptr ? error->message : "unknown error"; }

// A call that came before a handler was adopted; its invocation is answered when it is delivered.
struct WaitingCall {
  GDBusMethodInvocation* invocation;
  std::vector<std::string> argv;
  std::string cwd;
  std::string token;
};

// The running instance's side: a connection whose method calls are dispatched on a thread of its
// own, so a hand-off never waits for the GUI thread (nor the GUI thread for a caller).
struct Server {
  std::string address;
  std::string bus_name;
  std::string object_path;

  GDBusConnection* connection = nullptr;  // owned by the thread until it has ended
  guint registration = 0;
  guint activation_registration = 0;

  enum class Outcome { Pending, Serving, Taken, Alone };
  std::mutex mutex;
  std::condition_variable changed;
  Outcome outcome = Outcome::Pending;
  bool thread_ended = false;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Both used on the connection's thread; the mutex covers the queue for release().
  InstanceClaim::Handler handler;
  std::deque<WaitingCall> waiting;
  bool released = false;
  // Each sender's startup token until its ExecuteCallback comes; the connection's thread only.
  std::deque<std::pair<std::string, std::string>> tokens;

  void keep_token(const std::string& sender, std::string token) {
    std::erase_if(tokens, [&](const auto& entry) { return entry.first == sender; });
    if (tokens.size() >= MAX_WAITING_TOKENS) tokens.pop_front();
    tokens.emplace_back(sender, std::move(token));
  }

  std::string take_token(const std::string& sender) {
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
      if (it->first != sender) continue;
      std::string token = std::move(it->second);
      tokens.erase(it);
      return token;
    }
    return {};
  }

  void report(Outcome value) {
    std::lock_guard lock(mutex);
    outcome = value;
    changed.notify_all();
  }
};

// The Unix user of a connection on the bus, as the bus itself vouches for it.
Result<guint32> connection_unix_user(GDBusConnection* connection, const char* name) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetConnectionUnixUser", g_variant_new("(s)", name),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    std::string message = error_text(error);
    g_clear_error(&error);
    return make_error(std::move(message));
  }
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  return uid;
}

bool caller_is_this_user(GDBusConnection* connection, const char* sender) {
  if (sender == nullptr) return false;
  const Result<guint32> uid = connection_unix_user(connection, sender);
  return uid && *uid == static_cast<guint32>(::getuid());
}

// Runs the handler and answers the caller (the reply consumes the invocation).
void deliver(Server& server, GDBusMethodInvocation* invocation, std::vector<std::string> argv,
             std::string cwd, std::string token) {
  try {
    server.handler(std::move(argv), std::move(cwd), std::move(token));
  } catch (const std::exception&) {
    // The caller still gets its reply; nothing is left half-done that it could act on.
  } catch (...) {
  }
  // GDBus sends nothing when the caller asked for no reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Whether a call is the served `expected` method from a process of this user; otherwise it is
// answered with the error. Another user's process on a shared bus has no business steering this
// user's window.
bool admit_call(GDBusConnection* connection, const gchar* sender, const gchar* method,
                std::string_view expected, GDBusMethodInvocation* invocation) {
  if (method == nullptr || expected != method) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return false;
  }
  if (!caller_is_this_user(connection, sender)) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                  "caller is not this user");
    return false;
  }
  return true;
}

// A launch's startup token, kept for its ExecuteCallback. The call wants no reply; GDBus sends
// none for the errors either.
void on_activation_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data) {
  auto* server = static_cast<Server*>(data);
  if (!admit_call(connection, sender, method, ACTIVATION_METHOD, invocation)) return;
  const gchar* raw = nullptr;
  g_variant_get(parameters, "(&s)", &raw);
  // Untrusted text that ends up in X messages and Wayland requests: anything odd is dropped.
  if (raw != nullptr && is_usable_startup_token(raw)) server->keep_token(sender, raw);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable ACTIVATION_VTABLE = {on_activation_call, nullptr, nullptr, {nullptr}};

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
  auto* server = static_cast<Server*>(data);
  // GDBus has already refused unknown methods and arguments of other types (UnknownMethod,
  // InvalidArgs) against the introspection data.
  if (!admit_call(connection, sender, method, SINGLE_INSTANCE_METHOD, invocation)) return;
  gchar** raw_argv = nullptr;
  const gchar* raw_cwd = nullptr;
  g_variant_get(parameters, "(^as&s)", &raw_argv, &raw_cwd);
  std::vector<std::string> argv;
  for (gchar** arg = raw_argv; arg != nullptr && *arg != nullptr; ++arg) argv.push_back(lossy_utf8(*arg));
  std::string cwd = lossy_utf8(raw_cwd != nullptr ? raw_cwd : "");
  g_strfreev(raw_argv);
  // The token this sender sent just before, on the same connection (the bus keeps the order).
  std::string token = server->take_token(sender);
  {
    // Until the rest of the program has taken over, the call waits in line.
    std::lock_guard lock(server->mutex);
    if (!server->handler) {
      server->waiting.push_back({invocation, std::move(argv), std::move(cwd), std::move(token)});
      return;
    }
  }
  deliver(*server, invocation, std::move(argv), std::move(cwd), std::move(token));
}

const GDBusInterfaceVTable VTABLE = {on_method_call, nullptr, nullptr, {nullptr}};

guint32 request_name(GDBusConnection* connection, const std::string& name, GError** error) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, error);
  if (reply == nullptr) return 0;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result;
}

void server_thread(std::shared_ptr<Server> server) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);

  Server::Outcome outcome = Server::Outcome::Alone;
  GDBusConnection* connection = connect_to(server->address, nullptr);
  if (connection != nullptr) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    GDBusNodeInfo* activation =
        activation_interface(server->bus_name).empty()
            ? nullptr
            : g_dbus_node_info_new_for_xml(activation_introspection(server->bus_name).c_str(), nullptr);
    // Served before the name is asked for: whoever sees the name owned finds the object behind it.
    const guint registration =
        g_dbus_connection_register_object(connection, server->object_path.c_str(), node->interfaces[0],
                                          &VTABLE, server.get(), nullptr, nullptr);
    // Without it a launch's token is lost, never its hand-off.
    const guint activation_registration =
        activation == nullptr ? 0
                              : g_dbus_connection_register_object(
                                    connection, server->object_path.c_str(), activation->interfaces[0],
                                    &ACTIVATION_VTABLE, server.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (activation != nullptr) g_dbus_node_info_unref(activation);
    const guint32 answer = registration != 0 ? request_name(connection, server->bus_name, nullptr) : 0;
    if (answer == PRIMARY_OWNER) {
      outcome = Server::Outcome::Serving;
      server->connection = connection;
      server->registration = registration;
      server->activation_registration = activation_registration;
    } else {
      outcome = answer == EXISTS ? Server::Outcome::Taken : Server::Outcome::Alone;
      if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
      if (activation_registration != 0)
        g_dbus_connection_unregister_object(connection, activation_registration);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }

  if (outcome == Server::Outcome::Serving) {
    {
      std::lock_guard lock(server->mutex);
      server->context = context;
      server->loop = loop;
    }
    server->report(outcome);
    g_main_loop_run(loop);
  } else {
    server->report(outcome);
  }

  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  std::lock_guard lock(server->mutex);
  server->thread_ended = true;
  server->changed.notify_all();
}

gboolean quit_loop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

struct Adoption {
  std::shared_ptr<Server> server;
  InstanceClaim::Handler handler;
};

// On the connection's thread, where the calls are dispatched: the waiting calls go first, in the
// order they came, before any later call can be dispatched.
gboolean adopt_on_connection_thread(gpointer data) {
  auto* adoption = static_cast<Adoption*>(data);
  Server& server = *adoption->server;
  std::deque<WaitingCall> waiting;
  {
    std::lock_guard lock(server.mutex);
    if (server.released) return G_SOURCE_REMOVE;
    server.handler = std::move(adoption->handler);
    waiting.swap(server.waiting);
  }
  for (WaitingCall& call : waiting)
    deliver(server, call.invocation, std::move(call.argv), std::move(call.cwd), std::move(call.token));
  return G_SOURCE_REMOVE;
}

class ServedClaim final : public InstanceClaim {
 public:
  explicit ServedClaim(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  ~ServedClaim() override { release(); }

  void adopt(Handler handler) override {
    // Under the lock: release() marks the end before the connection's thread can let its context go.
    std::lock_guard lock(server_->mutex);
    if (server_->released || server_->context == nullptr) return;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, adopt_on_connection_thread, new Adoption{server_, std::move(handler)},
                          [](gpointer data) { delete static_cast<Adoption*>(data); });
    g_source_attach(source, server_->context);
    g_source_unref(source);
  }

  // Exit clean-up of the running instance: the name goes first, so a relaunch can claim it at once.
  void release() override {
    Server& server = *server_;
    if (server.connection == nullptr) return;
    GVariant* reply = g_dbus_connection_call_sync(
        server.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", server.bus_name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    std::deque<WaitingCall> waiting;
    {
      std::lock_guard lock(server.mutex);
      server.released = true;
      waiting.swap(server.waiting);
    }
    // Launches that came while this instance was still starting must not wait for a handler that
    // will never come: they stop with this error.
    for (WaitingCall& call : waiting) {
      g_dbus_method_invocation_return_error_literal(call.invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                    "the running instance is ending");
    }
    g_dbus_connection_unregister_object(server.connection, server.registration);
    if (server.activation_registration != 0)
      g_dbus_connection_unregister_object(server.connection, server.activation_registration);
    g_dbus_connection_close_sync(server.connection, nullptr, nullptr);

    std::unique_lock lock(server.mutex);
    if (server.loop != nullptr) {
      g_main_context_invoke(server.context, quit_loop, server.loop);
    }
    // A hand-off still running its callback ends with the process; the exit does not wait long for it.
    server.changed.wait_for(lock, std::chrono::seconds(2), [&] { return server.thread_ended; });
    lock.unlock();
    g_object_unref(server.connection);
    server.connection = nullptr;
  }

 private:
  std::shared_ptr<Server> server_;
};

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return lossy_utf8(buffer.data());
}

// The unique name of the well-known name's owner, when that owner runs as this process's user.
// The arguments (a sign-in link among them) and the working directory go to nobody else: on a
// bus that lets other users own names, another user's process may hold ours first.
Result<std::string> owner_of_this_user(GDBusConnection* connection, const std::string& bus_name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    std::string message = error_text(error);
    g_clear_error(&error);
    return make_error(std::move(message));
  }
  const gchar* unique = nullptr;
  g_variant_get(reply, "(&s)", &unique);
  std::string owner = unique != nullptr ? unique : "";
  g_variant_unref(reply);
  const Result<guint32> uid = connection_unix_user(connection, owner.c_str());
  if (!uid) return make_error(uid.error());
  if (*uid != static_cast<guint32>(::getuid())) {
    return make_error("the owner of " + bus_name + " runs as another user (uid " + std::to_string(*uid) +
                      ")");
  }
  return owner;
}

// The second launch's side: one call on a connection of its own.
// The startup token, sent ahead of the hand-off on the same connection. No reply is wanted, so an
// instance that does not serve the interface answers nothing and the hand-off goes on as before.
void send_startup_token(GDBusConnection* connection, const std::string& owner, const std::string& bus_name,
                        const std::string& object_path, const std::string& token) {
  GDBusMessage* message = g_dbus_message_new_method_call(owner.c_str(), object_path.c_str(),
                                                         activation_interface(bus_name).c_str(),
                                                         std::string(ACTIVATION_METHOD).c_str());
  g_dbus_message_set_body(message, g_variant_new("(s)", token.c_str()));
  g_dbus_message_set_flags(message, static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                                   G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
  // A token that cannot be sent costs the launch its place in front, not its hand-off.
  (void)g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(message);
}

Status hand_off(const std::string& address, const std::string& bus_name, const std::string& object_path,
                const std::vector<std::string>& arguments, const std::string& startup_token) {
  GError* error = nullptr;
  GDBusConnection* connection = connect_to(address, &error);
  if (connection == nullptr) {
    std::string message = error_text(error);
    g_clear_error(&error);
    return make_error(std::move(message));
  }
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
  for (const std::string& arg : arguments) {
    const std::string text = lossy_utf8(arg);
    g_variant_builder_add(&argv, "s", text.c_str());
  }
  // The call goes to the unique name that was checked, so a new owner of the well-known name
  // in between cannot receive it.
  const Result<std::string> owner = owner_of_this_user(connection, bus_name);
  if (!owner) {
    g_variant_builder_clear(&argv);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return make_error(std::string(FORWARD_FAILED) + owner.error());
  }
  const std::string cwd = current_directory();
  if (is_usable_startup_token(startup_token) && !activation_interface(bus_name).empty())
    send_startup_token(connection, *owner, bus_name, object_path, startup_token);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, owner->c_str(), object_path.c_str(), std::string(SINGLE_INSTANCE_INTERFACE).c_str(),
      std::string(SINGLE_INSTANCE_METHOD).c_str(), g_variant_new("(ass)", &argv, cwd.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
  if (reply == nullptr) {
    std::string message = std::string(FORWARD_FAILED) + error_text(error);
    g_clear_error(&error);
    g_object_unref(connection);
    return make_error(std::move(message));
  }
  // Whatever came back, the running instance has had the arguments; the reply says nothing more.
  g_variant_unref(reply);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return Ok{};
}

}  // namespace

Result<InstanceDecision> decide_instance(std::string_view identifier, const std::vector<std::string>& argv,
                                         const std::string& startup_token) {
  auto server = std::make_shared<Server>();
  server->bus_name = single_instance_bus_name(identifier);
  server->object_path = single_instance_object_path(server->bus_name);
  auto address = session_bus_address();
  if (!address) return InstanceDecision{};  // no session bus: a normal instance without protection
  server->address = *address;

  std::thread(server_thread, server).detach();
  Server::Outcome outcome;
  {
    std::unique_lock lock(server->mutex);
    server->changed.wait(lock, [&] { return server->outcome != Server::Outcome::Pending; });
    outcome = server->outcome;
  }
  if (outcome == Server::Outcome::Serving) {
    return InstanceDecision{InstanceRole::First, std::make_unique<ServedClaim>(server)};
  }
  if (outcome != Server::Outcome::Taken) return InstanceDecision{};  // alone after a dropped failure

  Status forwarded = hand_off(server->address, server->bus_name, server->object_path, argv, startup_token);
  if (!forwarded.ok()) return make_error(forwarded.error());
  return InstanceDecision{InstanceRole::HandedOff, nullptr};
}

}  // namespace dulvo::desktop
