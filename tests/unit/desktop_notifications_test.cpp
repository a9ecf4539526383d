// show_notification against a notification server of our own on a private session bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/notifications.h"
#include "desktop_test_bus.h"

namespace dulvo::desktop {
namespace {

using namespace std::chrono_literals;
using test_support::PrivateBus;
using test_support::spin_for;
using test_support::spin_until;

// Introspection data for a server with only Notify, whose inputs are the app name, replaces id,
// icon, summary, body, actions, hints and timeout, and whose output is a uint id.
constexpr const char* SERVER_XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// One recorded Notify call. The defaults of 99 mean a test expecting 0 or -1 cannot pass on an
// untouched field.
struct NotifyCall {
  std::string app_name;
  guint32 replaces_id = 99;
  std::string app_icon;
  std::string summary;
  std::string body;
  gsize actions = 99;
  // g_variant_print with type annotations on prints a string hint with quotes, as in "'Dulvo
  // Studio'".
  std::map<std::string, std::string> hints;  // each hint's value as GVariant text
  gint32 expire_timeout = 99;
};

// Owns org.freedesktop.Notifications on its own connection and records every Notify.
class NotificationServer {
 public:
  // The object is registered before the name is claimed, so no call routed to the name can reach a
  // path without a handler.
  NotificationServer() {
    peer_ = PrivateBus::connect_peer();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(SERVER_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(peer_, "/org/freedesktop/Notifications",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // owned_ records whether the name was obtained; each test asserts it first, since otherwise
    // its Notify calls would not reach this object.
    owned_ = PrivateBus::own_name(peer_, "org.freedesktop.Notifications");
  }
  // Teardown reverses setup: the name is released first so the bus stops routing here, then the
  // object is unregistered, then the connection is closed and dropped.
  ~NotificationServer() {
    if (owned_) PrivateBus::release_name(peer_, "org.freedesktop.Notifications");
    g_dbus_connection_unregister_object(peer_, registration_);
    g_dbus_connection_close_sync(peer_, nullptr, nullptr);
    g_object_unref(peer_);
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool owned() const { return owned_; }
  const std::vector<NotifyCall>& calls() const { return calls_; }
  const std::vector<std::string>& signatures() const { return signatures_; }

 private:
  // Runs from the main context that the peer connection dispatches on, so calls are recorded only
  // while a test spins that context with spin_until or spin_for.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* server = static_cast<NotificationServer*>(self);
    // The raw type string is kept apart from the values so a test can check that the client sent
    // exactly the declared types.
    server->signatures_.emplace_back(g_variant_get_type_string(parameters));
    NotifyCall call;
    const gchar* app_name = nullptr;
    const gchar* app_icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    // The &s formats borrow from parameters and are copied into std::string below, while the @
    // formats return new references to actions and hints that are released after use.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &call.replaces_id, &app_icon, &summary,
                  &body, &actions, &hints, &call.expire_timeout);
    call.app_name = app_name;
    call.app_icon = app_icon;
    call.summary = summary;
    call.body = body;
    call.actions = g_variant_n_children(actions);
    GVariantIter iter;
    g_variant_iter_init(&iter, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // Each value from {&sv} is a new reference, released every round, while key is borrowed from
    // the dictionary.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      gchar* text = g_variant_print(value, TRUE);
      call.hints[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    server->calls_.push_back(call);
    // The method check comes after recording; an EXPECT does not return, so every call is still
    // recorded and answered with id 1.
    EXPECT_STREQ(method, "Notify");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1U));
  }

  GDBusConnection* peer_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
  std::vector<NotifyCall> calls_;
  std::vector<std::string> signatures_;
};

// As the checks below show, the first field arrives as app_name, the second as app_icon, and the
// third as the desktop-entry hint.
const NotificationSource SOURCE{"Dulvo Studio", "dulvo-studio", "Dulvo Studio"};

struct DeliveredCase {
  const char* name;
  std::string title;
  std::optional<std::string> body;
  std::string delivered_body;
};

// Gives gtest a printable form so failures name the case instead of dumping its bytes.
void PrintTo(const DeliveredCase& c, std::ostream* out) { *out << c.name; }

class Delivered : public ::testing::TestWithParam<DeliveredCase> {};

// Fixed arguments: replaces_id 0, no actions, a timeout of -1 and exactly one hint.
TEST_P(Delivered, AsOneNotifyCallWithTheFixedArguments) {
  const DeliveredCase& c = GetParam();
  NotificationServer server;
  ASSERT_TRUE(server.owned());
  std::optional<std::string_view> body;
  if (c.body) body = *c.body;
  ASSERT_TRUE(show_notification(SOURCE, c.title, body).ok());
  ASSERT_TRUE(spin_until([&] { return !server.calls().empty(); }));
  // Spinning 50 ms more after the first call gives a duplicate time to arrive, so a count of one
  // means exactly one call.
  spin_for(50ms);
  ASSERT_EQ(server.calls().size(), 1U);
  EXPECT_EQ(server.signatures()[0], "(susssasa{sv}i)");
  const NotifyCall& call = server.calls()[0];
  EXPECT_EQ(call.app_name, "Dulvo Studio");
  EXPECT_EQ(call.replaces_id, 0U);
  EXPECT_EQ(call.app_icon, "dulvo-studio");
  EXPECT_EQ(call.summary, c.title);
  EXPECT_EQ(call.body, c.delivered_body);
  EXPECT_EQ(call.actions, 0U);
  EXPECT_EQ(call.hints, (std::map<std::string, std::string>{{"desktop-entry", "'Dulvo Studio'"}}));
  EXPECT_EQ(call.expire_timeout, -1);
}

// A missing body arrives as an empty string, and text arrives byte for byte, markup and
// surrounding spaces included. The lambda names each instance after its case, such as
// Texts/Delivered.AsOneNotifyCallWithTheFixedArguments/NoBody.
INSTANTIATE_TEST_SUITE_P(Texts, Delivered,
                         ::testing::Values(DeliveredCase{"TitleAndBody", "Build finished",
                                                         "All 12 checks passed", "All 12 checks passed"},
                                           DeliveredCase{"NoBody", "Build finished", std::nullopt, ""},
                                           DeliveredCase{"EmptyTitle", "", "only a body", "only a body"},
                                           DeliveredCase{"ArabicAndEmojiUnchanged", "رسالة جديدة 🚀",
                                                         "  مع مسافات  ", "  مع مسافات  "},
                                           DeliveredCase{"MarkupCharactersUnchanged", "<b>&amp;</b>",
                                                         "a < b & c", "a < b & c"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An empty third field leaves the hints dictionary empty rather than sending a desktop-entry hint
// with an empty value.
TEST(Source, WithoutADesktopEntryNoHintGoesOut) {
  NotificationServer server;
  ASSERT_TRUE(server.owned());
  ASSERT_TRUE(show_notification({"Name", "icon", ""}, "t", std::nullopt).ok());
  ASSERT_TRUE(spin_until([&] { return server.calls().size() == 1; }));
  EXPECT_EQ(server.calls()[0].app_name, "Name");
  EXPECT_EQ(server.calls()[0].app_icon, "icon");
  EXPECT_TRUE(server.calls()[0].hints.empty());
}

TEST(Refused, TextsThatCannotTravelOverDbusSendNothing) {
  // "caf\xc3" ends inside a two-byte UTF-8 sequence, and the length constructor keeps the NUL so
  // with_nul has 12 bytes; D-Bus strings allow neither.
  const std::string invalid_utf8 = "caf\xc3";
  const std::string with_nul("before\0after", 12);
  struct Case {
    std::string title;
    std::optional<std::string> body;
  };
  const std::vector<Case> cases = {
      {invalid_utf8, std::nullopt}, {"ok", invalid_utf8}, {with_nul, "ok"}, {"ok", with_nul}};
  NotificationServer server;
  ASSERT_TRUE(server.owned());
  for (const Case& c : cases) {
    std::optional<std::string_view> body;
    if (c.body) body = *c.body;
    EXPECT_FALSE(show_notification(SOURCE, c.title, body).ok());
  }
  // Source fields are checked as well as title and body, and any bad one fails the call.
  for (const NotificationSource& source :
       {NotificationSource{invalid_utf8, "i", "e"}, NotificationSource{"n", with_nul, "e"},
        NotificationSource{"n", "i", invalid_utf8}}) {
    EXPECT_FALSE(show_notification(source, "ok", std::nullopt).ok());
  }
  // 200 ms of spinning gives any stray call time to arrive, so an empty record shows that each
  // refusal sent nothing.
  spin_for(200ms);
  EXPECT_TRUE(server.calls().empty());
}

TEST(Background, ReturnsBeforeTheServerHasAnswered) {
  // The server answers from this thread's main context, so a caller that waited for the reply
  // would hang until the call timed out.
  NotificationServer server;
  ASSERT_TRUE(server.owned());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(show_notification(SOURCE, "t", std::nullopt).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Still empty because this thread has not yet spun the context the server answers from.
  EXPECT_TRUE(server.calls().empty());
  EXPECT_TRUE(spin_until([&] { return server.calls().size() == 1; }));
}

TEST(Background, FromAThreadWithItsOwnMainContextTheCallStillGoesOut) {
  NotificationServer server;
  ASSERT_TRUE(server.owned());
  std::atomic<bool> shown = false;
  // The worker pushes its own context and never iterates it, so a send that relied on it would
  // stall; the main thread's spinning still receives the call.
  std::thread worker([&] {
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    shown = show_notification(SOURCE, "from a worker", "body").ok();
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);  // never iterated
  });
  worker.join();
  EXPECT_TRUE(shown);
  ASSERT_TRUE(spin_until([&] { return server.calls().size() == 1; }));
  EXPECT_EQ(server.calls()[0].summary, "from a worker");
}

TEST(Background, WithoutAServerNothingFailsAndLaterCallsStillWork) {
  {
    // Nobody owns the name yet, but the call still reports success.
    ASSERT_TRUE(show_notification(SOURCE, "nobody listens", "body").ok());
    spin_for(300ms);  // the bus answers with an error, which is dropped
  }
  NotificationServer server;
  ASSERT_TRUE(server.owned());
  // The same path works once a server owns the name, so the earlier error left nothing broken.
  ASSERT_TRUE(show_notification(SOURCE, "now someone does", std::nullopt).ok());
  EXPECT_TRUE(spin_until([&] { return server.calls().size() == 1; }));
}

TEST(BackgroundDeathTest, WithoutASessionBusTheCallReturnsAndNothingCrashes) {
  // The threadsafe style re-runs the binary to reach just this test, so the child starts without
  // connections inherited from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Pointing the bus address at a path that does not exist makes connecting fail. _Exit skips
  // destructors and exit handlers, so the exit code reflects only ok, and exit 0 means the call
  // succeeded and nothing crashed within 300 ms.
  EXPECT_EXIT(
      {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dulvo-test-bus", TRUE);
        const bool ok = show_notification(SOURCE, "t", "b").ok();
        spin_for(300ms);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dulvo::desktop

// PrivateBus is registered as a global environment, so every test runs against the private bus;
// gtest takes ownership of the object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new dulvo::desktop::test_support::PrivateBus);
  return RUN_ALL_TESTS();
}
