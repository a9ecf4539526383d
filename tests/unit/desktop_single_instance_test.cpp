// Single instance: its names, the text conversion of what a second launch sends, the launcher's
// decision and the running instance's side on a private session bus (peers and in-process
// decisions stand in for second launches), and the facility adopting the launcher's claim.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/single_instance.h"
#include "desktop_test_bus.h"
#include "window_shell/app_internal.h"

namespace dulvo::desktop {
namespace {

using test_support::PrivateBus;

TEST(SingleInstanceNames, BusNameAndObjectPath) {
  struct Case {
    const char* identifier;
    const char* bus_name;
    const char* path;
  };
  const Case cases[] = {
      {"art.dulvopelke.studio", "art.dulvopelke.studio.SingleInstance",
       "/art/dulvopelke/studio/SingleInstance"},
      {"com.my-app.x-y", "com.my-app.x-y.SingleInstance", "/com/my_app/x_y/SingleInstance"},
      {"a..b", "a..b.SingleInstance", "/a//b/SingleInstance"},
      {"single", "single.SingleInstance", "/single/SingleInstance"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(single_instance_bus_name(c.identifier), c.bus_name);
    EXPECT_EQ(single_instance_object_path(c.bus_name), c.path) << c.identifier;
  }
  // A name that already begins with a slash keeps it; "-" turns to "_" after the dots are done.
  EXPECT_EQ(single_instance_object_path("/x.y"), "/x/y");
  EXPECT_EQ(single_instance_object_path(".-."), "/_/");
  EXPECT_EQ(single_instance_object_path(""), "/");
}

TEST(SingleInstanceText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"/usr/bin/dulvo-studio", "/usr/bin/dulvo-studio"},
      {"d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},
      {"x\xE2\x82", "x" + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate's encoding is not UTF-8
  };
  for (const Case& c : cases) {
    const std::string got = lossy_utf8(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr));
  }
  const std::string long_text(100000, 'a');
  EXPECT_EQ(lossy_utf8(long_text), long_text);
}

// The running instance: a bare application record is all the facility needs before windows exist.
class RunningInstance : public ::testing::Test {
 protected:
  struct Call {
    std::vector<std::string> argv;
    std::string cwd;
    std::thread::id thread;
  };

  void SetUp() override {
    auto impl = std::make_shared<window_shell::AppImpl>();
    impl->identifier = IDENTIFIER;
    impl->gui_thread = std::this_thread::get_id();
    app_ = std::make_unique<window_shell::App>(impl);
    Result<InstanceDecision> decision = decide_instance(IDENTIFIER, {"/opt/first"});
    ASSERT_TRUE(decision.ok()) << decision.error();
    ASSERT_EQ(decision->role, InstanceRole::First);
    claim_ = std::move(decision->claim);
    facility_ = single_instance_facility(
        claim_.get(), [this](window_shell::App&, std::vector<std::string> argv, std::string cwd) {
          std::lock_guard lock(mutex_);
          calls_.push_back({std::move(argv), std::move(cwd), std::this_thread::get_id()});
          changed_.notify_all();
        });
    peer_ = PrivateBus::connect_peer();
  }

  void adopt() { ASSERT_TRUE(facility_.init(*app_).ok()); }

  void TearDown() override {
    if (app_) facility_.cleanup(*app_);
    claim_.reset();
    if (peer_ != nullptr) g_object_unref(peer_);
  }

  GVariant* call(const char* method, GVariant* args, GError** error,
                 const char* interface = "org.SingleInstance.DBus") {
    return g_dbus_connection_call_sync(peer_, BUS_NAME, PATH, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
  }

  bool owned() {
    GVariant* reply =
        g_dbus_connection_call_sync(peer_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", BUS_NAME),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has != FALSE;
  }

  static constexpr const char* IDENTIFIER = "test.dulvo-single";
  static constexpr const char* BUS_NAME = "test.dulvo-single.SingleInstance";
  static constexpr const char* PATH = "/test/dulvo_single/SingleInstance";

  std::unique_ptr<window_shell::App> app_;
  std::unique_ptr<InstanceClaim> claim_;
  window_shell::Facility facility_;
  GDBusConnection* peer_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

TEST_F(RunningInstance, OwnsTheNameAndHandsCallsToTheCallbackOffTheCallingThread) {
  adopt();
  EXPECT_TRUE(owned());
  // A peer that asks for the name without queueing is refused while the instance holds it.
  EXPECT_FALSE(PrivateBus::own_name(peer_, BUS_NAME));

  const char* argv[] = {"/opt/dulvo", "--hidden", "", nullptr};
  GError* error = nullptr;
  GVariant* reply = call("ExecuteCallback", g_variant_new("(^ass)", argv, "/tmp/elsewhere"), &error);
  ASSERT_NE(reply, nullptr) << error->message;
  EXPECT_STREQ(g_variant_get_type_string(reply), "()");
  g_variant_unref(reply);

  std::lock_guard lock(mutex_);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].argv, (std::vector<std::string>{"/opt/dulvo", "--hidden", ""}));
  EXPECT_EQ(calls_[0].cwd, "/tmp/elsewhere");
  EXPECT_NE(calls_[0].thread, std::this_thread::get_id());
}

TEST_F(RunningInstance, CallsThatDoNotMatchTheInterfaceGetErrors) {
  adopt();
  struct Case {
    const char* interface;
    const char* method;
    GVariant* args;
    GDBusError error;
  };
  const char* none[] = {nullptr};
  const Case cases[] = {
      {"org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(s)", "x"), G_DBUS_ERROR_INVALID_ARGS},
      {"org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(ssi)", "a", "b", 1),
       G_DBUS_ERROR_INVALID_ARGS},
      {"org.SingleInstance.DBus", "ExecuteCallback", nullptr, G_DBUS_ERROR_INVALID_ARGS},
      {"org.SingleInstance.DBus", "Quit", nullptr, G_DBUS_ERROR_UNKNOWN_METHOD},
      {"org.Other", "ExecuteCallback", g_variant_new("(^ass)", none, ""), G_DBUS_ERROR_UNKNOWN_METHOD},
  };
  for (const Case& c : cases) {
    GError* error = nullptr;
    GVariant* reply = call(c.method, c.args, &error, c.interface);
    EXPECT_EQ(reply, nullptr) << c.interface << "." << c.method;
    if (reply != nullptr) g_variant_unref(reply);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_DBUS_ERROR, c.error)) << error->message;
    g_clear_error(&error);
  }
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RunningInstance, IntrospectionDeclaresExactlyTheMethodWithTwoInArguments) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(peer_, BUS_NAME, PATH, "org.freedesktop.DBus.Introspectable",
                                                "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << error->message;
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  ASSERT_NE(node, nullptr) << error->message;
  GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(node, "org.SingleInstance.DBus");
  ASSERT_NE(interface, nullptr);
  ASSERT_NE(interface->methods[0], nullptr);
  EXPECT_EQ(interface->methods[1], nullptr);
  GDBusMethodInfo* method = interface->methods[0];
  EXPECT_STREQ(method->name, "ExecuteCallback");
  ASSERT_NE(method->in_args[0], nullptr);
  ASSERT_NE(method->in_args[1], nullptr);
  EXPECT_EQ(method->in_args[2], nullptr);
  EXPECT_STREQ(method->in_args[0]->name, "argv");
  EXPECT_STREQ(method->in_args[0]->signature, "as");
  EXPECT_STREQ(method->in_args[1]->name, "cwd");
  EXPECT_STREQ(method->in_args[1]->signature, "s");
  EXPECT_TRUE(method->out_args == nullptr || method->out_args[0] == nullptr);
  g_dbus_node_info_unref(node);
  g_variant_unref(reply);
}

TEST_F(RunningInstance, ExitCleanUpReleasesTheName) {
  adopt();
  ASSERT_TRUE(owned());
  facility_.cleanup(*app_);
  app_.reset();
  EXPECT_FALSE(owned());
  // The name is free for the next instance at once.
  EXPECT_TRUE(PrivateBus::own_name(peer_, BUS_NAME));
  PrivateBus::release_name(peer_, BUS_NAME);
}

// Launches that come while the first instance is still loading the rest of the program wait for
// the facility, then reach the callback in the order they came, each answered after its callback.
TEST_F(RunningInstance, CallsBeforeTheFacilityWaitAndArriveInOrder) {
  struct Pending {
    GMainLoop* loop;
    int left;
    int answered = 0;
  };
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Pending pending{g_main_loop_new(context, FALSE), 3};
  for (const char* arg : {"one", "two", "three"}) {
    const char* argv[] = {"/opt/dulvo", arg, nullptr};
    g_dbus_connection_call(
        peer_, BUS_NAME, PATH, "org.SingleInstance.DBus", "ExecuteCallback",
        g_variant_new("(^ass)", argv, "/"), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply != nullptr) {
            ++p->answered;
            g_variant_unref(reply);
          }
          if (--p->left == 0) g_main_loop_quit(p->loop);
        },
        &pending);
  }
  // The calls are on the bus; none is answered and none reached the callback before the facility.
  GVariant* ping = call("Introspect", nullptr, nullptr, "org.freedesktop.DBus.Introspectable");
  ASSERT_NE(ping, nullptr);
  g_variant_unref(ping);
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(pending.answered, 0);
  {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(calls_.empty());
  }
  adopt();
  g_main_loop_run(pending.loop);
  EXPECT_EQ(pending.answered, 3);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].argv[1], "one");
  EXPECT_EQ(calls_[1].argv[1], "two");
  EXPECT_EQ(calls_[2].argv[1], "three");
  g_main_loop_unref(pending.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// A second decision on the same bus is a second launch: it hands its arguments to the first,
// whose callback has them before the decision returns.
TEST_F(RunningInstance, ALaterLaunchHandsItsArgumentsOver) {
  adopt();
  Result<InstanceDecision> later =
      decide_instance(IDENTIFIER, {"/opt/later", "dulvostudio://auth?code=1", "a\xFF"});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->role, InstanceRole::HandedOff);
  EXPECT_EQ(later->claim, nullptr);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].argv,
            (std::vector<std::string>{"/opt/later", "dulvostudio://auth?code=1", "a\xEF\xBF\xBD"}));
  EXPECT_FALSE(calls_[0].cwd.empty());
}

// A launch still waiting when the instance ends stops with an error instead of hanging.
TEST_F(RunningInstance, CallsStillWaitingAtTheEndGetAnError) {
  const char* argv[] = {"/opt/dulvo", nullptr};
  GError* error = nullptr;
  std::thread ender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    claim_->release();
  });
  GVariant* reply = call("ExecuteCallback", g_variant_new("(^ass)", argv, "/"), &error);
  ender.join();
  EXPECT_EQ(reply, nullptr);
  ASSERT_NE(error, nullptr);
  g_clear_error(&error);
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(calls_.empty());
}

// A name owner that serves nothing: the later launch fails with the forwarding message.
TEST(SingleInstanceDecision, AFailedHandOffNamesTheForwardingFailure) {
  GDBusConnection* peer = PrivateBus::connect_peer();
  ASSERT_TRUE(PrivateBus::own_name(peer, "test.dulvo-mute.SingleInstance"));
  Result<InstanceDecision> later = decide_instance("test.dulvo-mute", {"/opt/later"});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().rfind(std::string(FORWARD_FAILED), 0), 0u) << later.error();
  PrivateBus::release_name(peer, "test.dulvo-mute.SingleInstance");
  g_object_unref(peer);
}

TEST(SingleInstanceDecision, WithoutAReachableBusTheProcessRunsAlone) {
  const char* saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string restore = saved != nullptr ? saved : "";
  for (const char* address : {"unix:path=/nonexistent/dulvo-bus", "not an address"}) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    Result<InstanceDecision> decision = decide_instance("test.alone", {"/opt/alone"});
    ASSERT_TRUE(decision.ok()) << address;
    EXPECT_EQ(decision->role, InstanceRole::Alone) << address;
    EXPECT_EQ(decision->claim, nullptr);
  }
  g_setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), TRUE);
  // Without a claim the facility lets the process run as a normal instance.
  auto impl = std::make_shared<window_shell::AppImpl>();
  impl->identifier = "test.alone";
  window_shell::App app(impl);
  window_shell::Facility facility =
      single_instance_facility(nullptr, [](window_shell::App&, std::vector<std::string>, std::string) {});
  EXPECT_TRUE(facility.init(app).ok());
  facility.cleanup(app);
}

}  // namespace
}  // namespace dulvo::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new dulvo::desktop::test_support::PrivateBus());
  return RUN_ALL_TESTS();
}
