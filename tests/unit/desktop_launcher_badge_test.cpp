// LauncherBadge through the real libunity: the launcher entry's Update signals on a private bus
// where a stand-in launcher owns com.canonical.Unity (libunity only talks to a running launcher).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/launcher_badge.h"
#include "desktop_test_bus.h"

namespace dulvo::desktop {
namespace {

using test_support::PrivateBus;
using test_support::spin_until;

// What the launcher has been told about one entry, merged from its Update signals.
struct LauncherView {
  std::string app_uri;
  std::optional<gint64> count;
  std::optional<bool> count_visible;
};

class StandInLauncher {
 public:
  StandInLauncher() {
    peer_ = PrivateBus::connect_peer();
    owned_ = PrivateBus::own_name(peer_, "com.canonical.Unity");
    subscription_ = g_dbus_connection_signal_subscribe(peer_, nullptr, "com.canonical.Unity.LauncherEntry",
                                                       "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       on_update, this, nullptr);
  }
  ~StandInLauncher() {
    g_dbus_connection_signal_unsubscribe(peer_, subscription_);
    g_dbus_connection_close_sync(peer_, nullptr, nullptr);
    g_object_unref(peer_);
  }
  StandInLauncher(const StandInLauncher&) = delete;
  StandInLauncher& operator=(const StandInLauncher&) = delete;

  bool owned() const { return owned_; }
  const LauncherView& view() const { return view_; }

 private:
  static void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
    auto& view = static_cast<StandInLauncher*>(self)->view_;
    const gchar* app_uri = nullptr;
    GVariantIter* properties = nullptr;
    g_variant_get(parameters, "(&sa{sv})", &app_uri, &properties);
    view.app_uri = app_uri;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
      if (g_str_equal(key, "count")) view.count = g_variant_get_int64(value);
      if (g_str_equal(key, "count-visible")) view.count_visible = g_variant_get_boolean(value);
    }
    g_variant_iter_free(properties);
  }

  GDBusConnection* peer_ = nullptr;
  guint subscription_ = 0;
  bool owned_ = false;
  LauncherView view_;
};

TEST(LauncherBadge, SetsCountAndVisibilityOnTheEntryOfItsDesktopId) {
  StandInLauncher launcher;
  ASSERT_TRUE(launcher.owned());
  LauncherBadge badge("Dulvo Studio.desktop");
  if (!badge.available()) GTEST_SKIP() << "libunity is not installed (scripts/install-deps)";

  struct Step {
    std::optional<std::int64_t> count;
    gint64 shown_count;
    bool visible;
  };
  const std::vector<Step> steps = {
      {7, 7, true}, {250, 250, true}, {std::nullopt, 0, false}, {1, 1, true}, {0, 0, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.count ? std::to_string(*step.count) : "none");
    ASSERT_TRUE(badge.set_count(step.count).ok());
    EXPECT_TRUE(spin_until([&] {
      return launcher.view().count == step.shown_count && launcher.view().count_visible == step.visible;
    }));
    EXPECT_EQ(launcher.view().app_uri, "application://Dulvo Studio.desktop");
  }
}

}  // namespace
}  // namespace dulvo::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new dulvo::desktop::test_support::PrivateBus);
  return RUN_ALL_TESTS();
}
