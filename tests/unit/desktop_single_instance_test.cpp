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

// The bus name is the identifier plus ".SingleInstance". The object path turns dots into slashes,
// adds a leading slash and turns '-' into '_': "com.my-app.x-y.SingleInstance" becomes
// "/com/my_app/x_y/SingleInstance". The empty element in "a..b" survives as "//".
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
  // The interface name comes from the bus name: '-' becomes '_', an element that starts with a
  // digit gets a '_' prefix ("2d" becomes "_2d"), and ".Activation" is appended.
  struct Interface {
    const char* bus_name;
    const char* interface;
  };
  const Interface interfaces[] = {
      {"art.dulvopelke.studio.SingleInstance", "art.dulvopelke.studio.SingleInstance.Activation"},
      {"com.my-app.x-y.SingleInstance", "com.my_app.x_y.SingleInstance.Activation"},
      {"com.2d.SingleInstance", "com._2d.SingleInstance.Activation"},
      {"a..b.SingleInstance", ""},  // an empty element: no interface name can be made
  };
  for (const Interface& c : interfaces) EXPECT_EQ(activation_interface(c.bus_name), c.interface);
  // A name that already begins with a slash keeps it; "-" turns to "_" after the dots are done.
  EXPECT_EQ(single_instance_object_path("/x.y"), "/x/y");
  // ".-." becomes "/-/" once dots are slashes. It already starts with a slash, so none is added,
  // and '-' then becomes '_', giving "/_/".
  EXPECT_EQ(single_instance_object_path(".-."), "/_/");
  // An empty name leaves only the root path.
  EXPECT_EQ(single_instance_object_path(""), "/");
}

// Each invalid byte gives one U+FFFD ("a\xFF" gives "a", U+FFFD, "b"). A truncated sequence gives
// just one, even when it spans two bytes ("x\xE2\x82"). The three bytes of an encoded surrogate
// give three.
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
    // Whatever the input, the result must be valid UTF-8.
    EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr));
  }
  const std::string long_text(100000, 'a');
  // A long valid input comes back unchanged.
  EXPECT_EQ(lossy_utf8(long_text), long_text);
}

// A usable token is non-empty, at most MAX_STARTUP_TOKEN long and valid UTF-8, and contains no C0
// control, DEL or C1 control. Ordinary spaces, non-ASCII letters and U+00A0 are allowed.
TEST(SingleInstanceText, StartupTokensAreShortPrintableUtf8) {
  struct Case {
    std::string token;
    bool usable;
  };
  const Case cases[] = {
      {"test-123_TIME4242", true},
      {"0c3f8e1a-6f2b-4d7e-9a51-2b6f0e4c8d11", true},
      {"d\xC3\xA9j\xC3\xA0 vu", true},  // non-ASCII letters and a blank are fine
      {std::string(MAX_STARTUP_TOKEN, 'a'), true},
      {"", false},
      {std::string(MAX_STARTUP_TOKEN + 1, 'a'), false},
      {"a\xFF", false},
      {"\xC3", false},
      {"line\nbreak", false},
      {"tab\tx", false},
      {std::string("nul\0x", 5), false},
      {"del\x7F", false},
      {"c1\xC2\x85", false},   // U+0085, NEXT LINE
      {"nbsp\xC2\xA0", true},  // U+00A0 is no control
  };
  // The message is cut to 40 characters, so the long cases do not flood the output.
  for (const Case& c : cases) EXPECT_EQ(is_usable_startup_token(c.token), c.usable) << c.token.substr(0, 40);
}

// XDG_ACTIVATION_TOKEN is used when it is a usable token. Otherwise DESKTOP_STARTUP_ID is used
// when it is usable, and otherwise the result is empty. So "bad\ntoken" falls back to the startup
// id, and an unusable startup id with no activation token gives "".
TEST(SingleInstanceText, TheLaunchTokenIsTheActivationTokenElseTheStartupId) {
  struct Case {
    const char* activation;  // null: unset
    const char* startup_id;
    const char* expected;
  };
  const Case cases[] = {
      {"wayland-token", "x11-id_TIME1", "wayland-token"},
      {nullptr, "x11-id_TIME1", "x11-id_TIME1"},
      {"", "x11-id_TIME1", "x11-id_TIME1"},
      {"bad\ntoken", "x11-id_TIME1", "x11-id_TIME1"},
      {"wayland-token", nullptr, "wayland-token"},
      {nullptr, nullptr, ""},
      {nullptr, "bad\x01", ""},
  };
  for (const Case& c : cases) {
    // Both variables are set or cleared on every case, so a value from an earlier case cannot
    // carry over.
    if (c.activation != nullptr)
      g_setenv("XDG_ACTIVATION_TOKEN", c.activation, TRUE);
    else
      g_unsetenv("XDG_ACTIVATION_TOKEN");
    if (c.startup_id != nullptr)
      g_setenv("DESKTOP_STARTUP_ID", c.startup_id, TRUE);
    else
      g_unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(launch_startup_token(), c.expected);
  }
  // Cleared so that later tests do not inherit the last case's values.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  g_unsetenv("DESKTOP_STARTUP_ID");
}

// The running instance: a bare application record is all the facility needs before windows exist.
class RunningInstance : public ::testing::Test {
 protected:
  // One invocation of the hand-off callback. The thread id lets a test check which thread ran it.
  struct Call {
    std::vector<std::string> argv;
    std::string cwd;
    std::string token;
    std::thread::id thread;
  };

  // Needs only an App record with an identifier and a GUI thread. The decision must be First
  // because nothing owns the name yet. The facility is built here but not initialized; tests call
  // adopt() when they want it, so calls can arrive before it.
  void SetUp() override {
    auto impl = std::make_shared<window_shell::AppImpl>();
    impl->identifier = IDENTIFIER;
    impl->gui_thread = std::this_thread::get_id();
    app_ = std::make_unique<window_shell::App>(impl);
    Result<InstanceDecision> decision = decide_instance(IDENTIFIER, {"/opt/first"});
    ASSERT_TRUE(decision.ok()) << decision.error();
    ASSERT_EQ(decision->role, InstanceRole::First);
    claim_ = std::move(decision->claim);
    // The callback can run on a thread other than the test thread, so it records under the mutex
    // and wakes anyone waiting on changed_.
    facility_ = single_instance_facility(
        claim_.get(),
        [this](window_shell::App&, std::vector<std::string> argv, std::string cwd, std::string token) {
          std::lock_guard lock(mutex_);
          calls_.push_back({std::move(argv), std::move(cwd), std::move(token), std::this_thread::get_id()});
          changed_.notify_all();
        });
    // A separate connection that plays the part of a second launch.
    peer_ = PrivateBus::connect_peer();
  }

  // Initializing the facility is what lets waiting and later ExecuteCallback calls reach the
  // callback.
  void adopt() { ASSERT_TRUE(facility_.init(*app_).ok()); }

  // Cleans up only while app_ still exists; ExitCleanUpReleasesTheName cleans up itself and then
  // resets app_. The claim is dropped after the facility is cleaned up.
  void TearDown() override {
    if (app_) facility_.cleanup(*app_);
    claim_.reset();
    if (peer_ != nullptr) g_object_unref(peer_);
  }

  // Synchronous call from the peer with a 5 s timeout. The interface defaults to the one that
  // carries ExecuteCallback.
  GVariant* call(const char* method, GVariant* args, GError** error,
                 const char* interface = "org.SingleInstance.DBus") {
    return g_dbus_connection_call_sync(peer_, BUS_NAME, PATH, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
  }

  // What a launch sends ahead of its hand-off: the token, wanting no reply.
  static void send_token(GDBusConnection* connection, const std::string& token) {
    // Sent without waiting for a reply. One connection's messages reach the bus in the order sent,
    // so the token arrives ahead of the same connection's next ExecuteCallback.
    GDBusMessage* message =
        g_dbus_message_new_method_call(BUS_NAME, PATH, ACTIVATION, std::string(ACTIVATION_METHOD).c_str());
    g_dbus_message_set_body(message, g_variant_new("(s)", token.c_str()));
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    ASSERT_TRUE(g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                               nullptr));
    g_object_unref(message);
  }

  // Blocking hand-off from the given connection with cwd "/". A failed ASSERT returns from this
  // helper only.
  static void execute(GDBusConnection* connection, const char* arg) {
    const char* argv[] = {"/opt/dulvo", arg, nullptr};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, BUS_NAME, PATH, "org.SingleInstance.DBus",
                                                  "ExecuteCallback", g_variant_new("(^ass)", argv, "/"),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // The streamed message is evaluated only when the assertion fails, which is when error has
    // been set.
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
  }

  // Asks the bus daemon whether anything currently owns BUS_NAME.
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

  // These follow the derivation rules tested above: '-' is kept in the bus name but becomes '_' in
  // the object path and in the activation interface.
  static constexpr const char* IDENTIFIER = "test.dulvo-single";
  static constexpr const char* BUS_NAME = "test.dulvo-single.SingleInstance";
  static constexpr const char* PATH = "/test/dulvo_single/SingleInstance";
  static constexpr const char* ACTIVATION = "test.dulvo_single.SingleInstance.Activation";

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

  // The empty last argument checks that empty strings are passed through, not dropped.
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
  // The test thread is blocked in the synchronous call, so the callback must have run on a
  // different thread.
  EXPECT_NE(calls_[0].thread, std::this_thread::get_id());
}

// Wrong argument types, a missing body, an unknown method and an unknown interface each get the
// matching D-Bus error, and none of them reaches the callback.
TEST_F(RunningInstance, CallsThatDoNotMatchTheInterfaceGetErrors) {
  adopt();
  struct Case {
    const char* interface;
    const char* method;
    GVariant* args;
    GDBusError error;
  };
  // A valid empty argv, so with the other interface only the interface name is at fault.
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
  // adopt() is never called, so introspection is already served by the claim before the facility
  // exists.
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
  // The method array ends with a null pointer; a null second entry means ExecuteCallback is the
  // only method.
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
  // The token travels on an interface of its own, one string in, nothing out.
  GDBusInterfaceInfo* activation = g_dbus_node_info_lookup_interface(node, ACTIVATION);
  ASSERT_NE(activation, nullptr);
  GDBusMethodInfo* token = g_dbus_interface_info_lookup_method(activation, "StartupToken");
  ASSERT_NE(token, nullptr);
  ASSERT_NE(token->in_args[0], nullptr);
  EXPECT_STREQ(token->in_args[0]->signature, "s");
  EXPECT_EQ(token->in_args[1], nullptr);
  EXPECT_TRUE(token->out_args == nullptr || token->out_args[0] == nullptr);
  g_dbus_node_info_unref(node);
  g_variant_unref(reply);
}

TEST_F(RunningInstance, ExitCleanUpReleasesTheName) {
  adopt();
  ASSERT_TRUE(owned());
  // After cleaning up, app_ is reset so TearDown does not clean up a second time.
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
  // left counts completions of any kind, so the loop ends even when calls fail. answered counts
  // only the replies that succeeded.
  struct Pending {
    GMainLoop* loop;
    int left;
    int answered = 0;
  };
  // Pushing this context as the thread default makes the async replies dispatch here, on a context
  // the test iterates itself.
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
  // Drains whatever is ready without blocking, so a reply that came too early would be counted.
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(pending.answered, 0);
  {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(calls_.empty());
  }
  // Initializing the facility releases the waiting calls; the loop runs until all three complete.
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
  // The argument with an invalid byte reaches the callback converted, as lossy_utf8 does: "a\xFF"
  // arrives as "a" followed by U+FFFD.
  Result<InstanceDecision> later =
      decide_instance(IDENTIFIER, {"/opt/later", "dulvostudio://auth?code=1", "a\xFF"});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->role, InstanceRole::HandedOff);
  // A launch that handed off holds no claim.
  EXPECT_EQ(later->claim, nullptr);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].argv,
            (std::vector<std::string>{"/opt/later", "dulvostudio://auth?code=1", "a\xEF\xBF\xBD"}));
  // The later launch sends its own working directory.
  EXPECT_FALSE(calls_[0].cwd.empty());
}

// The token a launch sends right before its hand-off reaches the callback with that hand-off, and
// only with it: another sender's hand-off, a later one of the same sender and a token that is not
// usable text come without one.
TEST_F(RunningInstance, AStartupTokenGoesWithItsSendersNextHandOffOnly) {
  // Tokens are kept per sender connection and used by that sender's next hand-off. A token that is
  // not usable text is not kept. A second token replaces the first. A hand-off uses up its token.
  adopt();
  // A second connection, so the bus sees a distinct sender.
  GDBusConnection* other = PrivateBus::connect_peer();
  send_token(peer_, "first-token_TIME1");
  execute(other, "other");  // another process's launch: not its token
  send_token(other, "bad\ntoken");
  execute(other, "bad");
  execute(peer_, "own");
  execute(peer_, "again");  // the token was used up
  send_token(peer_, "old");
  send_token(peer_, "newer");  // a sender's later token replaces its earlier one
  execute(peer_, "replaced");
  g_object_unref(other);

  // Given a token, decide_instance sends it ahead of its own hand-off.
  Result<InstanceDecision> later =
      decide_instance(IDENTIFIER, {"/opt/later", "launcher"}, "launch-token_TIME7");
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->role, InstanceRole::HandedOff);
  // An unusable token still lets the hand-off succeed; it just arrives without a token.
  Result<InstanceDecision> unusable = decide_instance(IDENTIFIER, {"/opt/later", "unusable"}, "x\x01y");
  ASSERT_TRUE(unusable.ok()) << unusable.error();

  std::lock_guard lock(mutex_);
  // Five calls made with execute plus the two decisions.
  ASSERT_EQ(calls_.size(), 7u);
  const std::pair<const char*, const char*> expected[] = {
      {"other", ""},    {"bad", ""},           {"own", "first-token_TIME1"},
      {"again", ""},    {"replaced", "newer"}, {"launcher", "launch-token_TIME7"},
      {"unusable", ""},
  };
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    EXPECT_EQ(calls_[i].argv[1], expected[i].first);
    EXPECT_EQ(calls_[i].token, expected[i].second) << expected[i].first;
  }
}

// Tokens of senders that never hand off are not kept without bound.
TEST_F(RunningInstance, TokensOfSendersThatNeverHandOffAreBounded) {
  // peer_ sends its token first, then forty other senders each send one. The newest sender's token
  // is still delivered, but peer_'s has been dropped, so stored tokens have a limit below
  // forty-one.
  adopt();
  send_token(peer_, "forgotten");
  std::vector<GDBusConnection*> others;
  for (int i = 0; i < 40; ++i) {
    others.push_back(PrivateBus::connect_peer());
    send_token(others.back(), "other-" + std::to_string(i));
  }
  execute(others.back(), "last");
  execute(peer_, "first");
  for (GDBusConnection* other : others) g_object_unref(other);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].token, "other-39");
  EXPECT_EQ(calls_[1].token, "");
}

// A launch that came while the instance was starting keeps its token until it is delivered.
TEST_F(RunningInstance, ACallThatWaitsForTheFacilityKeepsItsToken) {
  // Runs before the facility exists, so execute blocks in this thread until adopt() releases it.
  std::thread launch([] {
    GDBusConnection* connection = PrivateBus::connect_peer();
    send_token(connection, "early-token");
    execute(connection, "early");
    g_object_unref(connection);
  });
  // This token belongs to peer_, so it must wait for peer_'s own hand-off and not be given to the
  // waiting launch.
  send_token(peer_, "own-later");  // a different sender: not the waiting launch's
  // Gives the launch time to reach the instance, then checks that nothing was delivered before the
  // facility.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(calls_.empty());
  }
  adopt();
  // Joining first fixes the order: the early launch is recorded before peer_'s hand-off.
  launch.join();
  execute(peer_, "later");
  std::lock_guard lock(mutex_);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].argv[1], "early");
  EXPECT_EQ(calls_[0].token, "early-token");
  EXPECT_EQ(calls_[1].argv[1], "later");
  EXPECT_EQ(calls_[1].token, "own-later");
}

// A launch still waiting when the instance ends stops with an error instead of hanging.
TEST_F(RunningInstance, CallsStillWaitingAtTheEndGetAnError) {
  // Without adopt() the call waits. Releasing the claim from another thread after 200 ms must end
  // the wait with an error and no callback.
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
  // The peer owns the bus name but registers no object, so the hand-off fails. rfind(..., 0) == 0
  // checks that the error begins with FORWARD_FAILED.
  GDBusConnection* peer = PrivateBus::connect_peer();
  ASSERT_TRUE(PrivateBus::own_name(peer, "test.dulvo-mute.SingleInstance"));
  Result<InstanceDecision> later = decide_instance("test.dulvo-mute", {"/opt/later"});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().rfind(std::string(FORWARD_FAILED), 0), 0u) << later.error();
  PrivateBus::release_name(peer, "test.dulvo-mute.SingleInstance");
  g_object_unref(peer);
}

// A running instance of an earlier version serves ExecuteCallback alone. A launch with a token
// still hands off: the token call wants no reply, so nothing comes back for it.
TEST(SingleInstanceDecision, AnEarlierRunningInstanceWithoutTheTokenInterfaceStillGetsTheHandOff) {
  // State shared between the server thread and the test thread, guarded by mutex. ready and
  // changed let the test wait until the name is owned.
  struct Earlier {
    std::mutex mutex;
    std::vector<std::string> methods;
    std::vector<std::string> argv;
    GMainLoop* loop = nullptr;
    bool ready = false;
    std::condition_variable changed;
  } earlier;
  // The server runs its own context on its own thread, so it can answer while the test thread
  // blocks inside decide_instance.
  std::thread server([&earlier] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = PrivateBus::connect_peer();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
        "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // The handler knows only ExecuteCallback. The token call's interface is not registered, and
    // since it expects no reply, the launch gets nothing back for it.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* e = static_cast<Earlier*>(data);
          std::lock_guard lock(e->mutex);
          e->methods.push_back(method);
          gchar** argv = nullptr;
          const gchar* cwd = nullptr;
          g_variant_get(parameters, "(^as&s)", &argv, &cwd);
          for (gchar** arg = argv; *arg != nullptr; ++arg) e->argv.push_back(*arg);
          g_strfreev(argv);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {nullptr}};
    const guint id =
        g_dbus_connection_register_object(connection, "/test/dulvo_earlier/SingleInstance",
                                          node->interfaces[0], &vtable, &earlier, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    EXPECT_TRUE(PrivateBus::own_name(connection, "test.dulvo-earlier.SingleInstance"));
    // ready is signalled only after the name is owned, so decide_instance finds the name taken and
    // hands off.
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(earlier.mutex);
      earlier.loop = loop;
      earlier.ready = true;
      earlier.changed.notify_all();
    }
    g_main_loop_run(loop);
    g_dbus_connection_unregister_object(connection, id);
    PrivateBus::release_name(connection, "test.dulvo-earlier.SingleInstance");
    g_object_unref(connection);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  {
    std::unique_lock lock(earlier.mutex);
    earlier.changed.wait(lock, [&] { return earlier.ready; });
  }
  Result<InstanceDecision> later = decide_instance(
      "test.dulvo-earlier", {"/opt/later", "dulvostudio://auth?code=2"}, "launch-token_TIME9");
  // Quitting from this thread wakes the server's loop; the thread then unregisters, releases the
  // name and exits.
  g_main_loop_quit(earlier.loop);
  server.join();
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->role, InstanceRole::HandedOff);
  // Only ExecuteCallback reached the handler; the token call never did.
  EXPECT_EQ(earlier.methods, std::vector<std::string>{"ExecuteCallback"});
  EXPECT_EQ(earlier.argv, (std::vector<std::string>{"/opt/later", "dulvostudio://auth?code=2"}));
}

TEST(SingleInstanceDecision, WithoutAReachableBusTheProcessRunsAlone) {
  // The value is copied because GLib may overwrite the string g_getenv returned once the
  // environment is changed.
  const char* saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string restore = saved != nullptr ? saved : "";
  // One address names a socket that does not exist and one cannot be parsed. Both must give Alone
  // with no claim instead of an error.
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
  // With a null claim, init succeeds and cleanup has nothing to release, so the process runs as an
  // ordinary instance.
  window_shell::Facility facility = single_instance_facility(
      nullptr, [](window_shell::App&, std::vector<std::string>, std::string, std::string) {});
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
