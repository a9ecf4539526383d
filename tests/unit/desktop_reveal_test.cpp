// reveal_item_in_dir against a file manager and a desktop portal of our own on a private session
// bus: which service is asked, with what, and what the caller is told.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/reveal.h"
#include "desktop_test_bus.h"

namespace dulvo::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::PrivateBus;
using test_support::spin_for;
using test_support::spin_until;
using namespace std::chrono_literals;

constexpr const char* FILE_MANAGER_XML = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface></node>)";
constexpr const char* PORTAL_XML = R"(<node>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenDirectory"><arg type="s" direction="in"/><arg type="h" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface></node>)";

struct Call {
  std::string method;
  std::string args;                      // as g_variant_print writes them
  std::optional<std::string> fd_target;  // OpenDirectory: the file behind the descriptor
  // True when the received descriptor was opened with O_PATH, as fcntl reports its status flags.
  bool fd_is_path_only = false;
};

// One service on a connection of its own; answers every call with success, or with an error when
// told to fail.
class Service {
 public:
  // Registers the object before asking for the name, so a call that arrives once the name is owned
  // finds the object. owned_ records whether the name was obtained, and tests assert it before
  // relying on the service.
  Service(const char* name, const char* path, const char* xml, bool fail = false) : name_(name), fail_(fail) {
    peer_ = PrivateBus::connect_peer();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Static because GDBus keeps the table's address for as long as the object stays registered.
    // Only method calls are handled; the service has no properties.
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(peer_, path, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owned_ = PrivateBus::own_name(peer_, name);
  }
  // Undoes the constructor in reverse order. The name is released only if it was obtained.
  ~Service() {
    if (owned_) PrivateBus::release_name(peer_, name_);
    g_dbus_connection_unregister_object(peer_, registration_);
    g_dbus_connection_close_sync(peer_, nullptr, nullptr);
    g_object_unref(peer_);
  }
  // A copy would unregister and close the same connection twice. The factories below return a
  // braced list, which builds the object in place without a copy or move.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  static Service file_manager(bool fail = false) {
    return {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", FILE_MANAGER_XML, fail};
  }
  static Service portal(bool fail = false) {
    return {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", PORTAL_XML, fail};
  }

  bool owned() const { return owned_; }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  // Records every call, including calls it then fails, so tests can count the attempts a failing
  // service received.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Service*>(data);
    Call call;
    call.method = method;
    gchar* printed = g_variant_print(parameters, FALSE);
    call.args = printed;
    g_free(printed);
    if (call.method == "OpenDirectory") {
      // Descriptors travel in the message's descriptor list; the handle argument is only an index
      // into that list.
      GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
      gint32 index = -1;
      g_variant_get_child(parameters, 1, "h", &index);
      // A missing list or an out-of-range index leaves fd_target empty, so the test's comparison
      // fails instead of reading a bad descriptor.
      if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
        // g_unix_fd_list_get returns a duplicate that the caller owns, which is why it is closed
        // below.
        const int fd = g_unix_fd_list_get(fds, index, nullptr);
        // The /proc/self/fd link names the file the descriptor refers to, so tests can compare it
        // with the path that was revealed.
        call.fd_target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
        call.fd_is_path_only = (fcntl(fd, F_GETFL) & O_PATH) != 0;
        close(fd);
      }
    }
    self->calls_.push_back(std::move(call));
    // Failing applies to both methods and takes precedence over the normal replies.
    if (self->fail_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "told to fail");
    } else if (std::string(method) == "OpenDirectory") {
      // The method's signature requires an object path in the reply.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t"));
    } else {
      // ShowItems has no out arguments, so a null value sends an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Kept as a pointer; the callers pass string literals, which outlive the service.
  const char* name_;
  bool fail_;
  GDBusConnection* peer_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
  std::vector<Call> calls_;
};

class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array, not a
    // literal.
    char pattern[] = "/tmp/dulvo-reveal-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates a one-byte file, so the path exists when the portal route opens it.
  fs::path file(const std::string& name) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "x";
    return path;
  }

  // Reveals `path` and waits for the outcome.
  static std::optional<Status> reveal(const fs::path& path) {
    // When the call is refused at once, that Status is returned without waiting, and the callback
    // is never expected to run.
    std::optional<Status> outcome;
    Status started = reveal_item_in_dir(path, [&](Status status) { outcome.emplace(std::move(status)); });
    if (!started) return started;
    // On timeout the expectation records a failure, and the empty optional is returned so the
    // caller's ASSERT on outcome stops the test.
    EXPECT_TRUE(spin_until([&] { return outcome.has_value(); }));
    return outcome;
  }

  fs::path dir_;
};

// GLib's file URI for the path, which escapes characters such as spaces, '%', '#' and '?'.
// ShowItems arguments are compared with it.
std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri;
  g_free(uri);
  return text;
}

TEST_F(RevealTest, TheFileManagerShowsTheFileByItsUri) {
  Service file_manager = Service::file_manager();
  Service portal = Service::portal();
  ASSERT_TRUE(file_manager.owned() && portal.owned());
  // The names cover parentheses, non-ASCII letters with a space, and the URI-special characters %,
  // # and ?. Each one must come back unchanged from its URI.
  for (const std::string name : {"report.txt", "report (1).txt", "تقرير الشهر.pdf", "100% #1?.txt"}) {
    SCOPED_TRACE(name);
    const fs::path path = file(name);
    // The services live for the whole loop, so each pass checks that exactly one new call arrived.
    const std::size_t before = file_manager.calls().size();
    std::optional<Status> outcome = reveal(path);
    ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error() : "");
    ASSERT_EQ(file_manager.calls().size(), before + 1);
    const Call& call = file_manager.calls().back();
    EXPECT_EQ(call.method, "ShowItems");
    // g_variant_print form: a one-element array holding the file's URI, followed by an empty
    // string.
    EXPECT_EQ(call.args, "(['" + uri_of(path) + "'], '')");
    // Decoding the URI back must give the original path, so no character was lost in escaping.
    gchar* back = g_filename_from_uri(uri_of(path).c_str(), nullptr, nullptr);
    EXPECT_EQ(std::string(back), path.string());
    g_free(back);
  }
  EXPECT_TRUE(portal.calls().empty());
}

TEST_F(RevealTest, ThePortalOpensTheFolderWhenTheFileManagerCannot) {
  const fs::path path = file("report.txt");
  // false: the FileManager1 call fails at the bus because nothing owns the name. true: the service
  // exists but answers with an error. Both must fall back to the portal.
  for (const bool file_manager_present : {false, true}) {
    SCOPED_TRACE(file_manager_present ? "the file manager fails" : "no file manager on the bus");
    std::optional<Service> file_manager;
    if (file_manager_present) {
      // Service can be neither copied nor moved, so it is built in place with its constructor
      // arguments instead of through the factory.
      file_manager.emplace("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", FILE_MANAGER_XML,
                           true);
    }
    Service portal = Service::portal();
    std::optional<Status> outcome = reveal(path);
    ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error() : "");
    if (file_manager) {
      EXPECT_EQ(file_manager->calls().size(), 1U);
    }
    ASSERT_EQ(portal.calls().size(), 1U);
    const Call& call = portal.calls()[0];
    EXPECT_EQ(call.method, "OpenDirectory");
    // The peer's own signature (s, h, a{sv}) has been checked by the bus library already.
    EXPECT_EQ(call.args, "('', 0, {})");
    // The descriptor has to refer to the file itself and must have been opened with O_PATH.
    EXPECT_EQ(call.fd_target, path.string());
    EXPECT_TRUE(call.fd_is_path_only);
  }
}

TEST_F(RevealTest, FailuresOfBothServicesAreReported) {
  const fs::path path = file("report.txt");
  {
    SCOPED_TRACE("neither service on the bus");
    std::optional<Status> outcome = reveal(path);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    // With both routes failing, the message names each attempt by its method.
    EXPECT_NE(outcome->error().find("ShowItems: "), std::string::npos) << outcome->error();
    EXPECT_NE(outcome->error().find("OpenDirectory: "), std::string::npos) << outcome->error();
  }
  {
    SCOPED_TRACE("both fail");
    Service file_manager = Service::file_manager(true);
    Service portal = Service::portal(true);
    std::optional<Status> outcome = reveal(path);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok());
    EXPECT_EQ(file_manager.calls().size(), 1U);
    EXPECT_EQ(portal.calls().size(), 1U);
  }
  {
    SCOPED_TRACE("the file is gone: the portal cannot be handed it");
    Service portal = Service::portal();
    // Only the portal runs here. The missing file cannot be opened for a descriptor, so reveal
    // fails before any OpenDirectory call is made.
    std::optional<Status> outcome = reveal(dir_ / "gone.txt");
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok());
    EXPECT_NE(outcome->error().find("cannot open"), std::string::npos) << outcome->error();
    EXPECT_TRUE(portal.calls().empty());
  }
}

TEST_F(RevealTest, ARelativePathIsRefusedAtOnce) {
  Service file_manager = Service::file_manager();
  bool called = false;
  // A relative path is refused synchronously: the callback never runs, and no service is asked.
  Status started = reveal_item_in_dir("Downloads/report.txt", [&](Status) { called = true; });
  EXPECT_FALSE(started.ok());
  // Runs the main loop for a while, so a callback that had been queued anyway would get the chance
  // to run before the check below.
  spin_for(200ms);
  EXPECT_FALSE(called);
  EXPECT_TRUE(file_manager.calls().empty());
}

}  // namespace
}  // namespace dulvo::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new dulvo::desktop::test_support::PrivateBus);
  return RUN_ALL_TESTS();
}
