#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "context/app_config.h"

namespace dulvo::context {
namespace {

TEST(AppConfigTest, IdentityAndIcons) {
  const AppConfig config = build_app_config(DASHBOARD_ORIGIN, UPDATER_PUBKEY);
  EXPECT_EQ(config.product_name, "Dulvo Studio");
  EXPECT_EQ(config.app_version, "0.1.6");
  EXPECT_EQ(config.app_identifier, "art.dulvopelke.studio");
  EXPECT_EQ(config.frontend_dist, "../loader");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppConfigTest, PluginsHoldExactlyDeepLinkAndUpdater) {
  const AppConfig config = build_app_config(DASHBOARD_ORIGIN, "KEY");
  ASSERT_EQ(config.plugins.size(), 2u);
  EXPECT_EQ(config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["dulvostudio"]}})");
  // Keys in order; the endpoint has no template variables, so it is the same for every version.
  EXPECT_EQ(config.plugins.at("updater").dump(),
            R"({"endpoints":["https://studio.dulvopelke.art/desktop-updates/latest.json"],)"
            R"("pubkey":"KEY","windows":{"installMode":"passive"}})");
}

TEST(AppConfigTest, PubkeyIsABase64MinisignPublicKeyFile) {
  ASSERT_EQ(UPDATER_PUBKEY.size(), 152u);
  ASSERT_EQ(sodium_init() >= 0, true);
  std::vector<unsigned char> file(UPDATER_PUBKEY.size());
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(file.data(), file.size(), UPDATER_PUBKEY.data(), UPDATER_PUBKEY.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  const std::string text(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
  const auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: ")) << text;
  const std::string key_line = text.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  const std::string key_b64 = key_line.substr(0, key_line.size() - 1);
  EXPECT_EQ(key_b64.find('\n'), std::string::npos);
  // Key line: "Ed", an 8-byte key id and the 32-byte Ed25519 key.
  unsigned char key[64];
  std::size_t key_length = 0;
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_b64.data(), key_b64.size(), nullptr, &key_length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(key_length, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
}

class Context : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef DULVO_TEST_BUILD
    unsetenv("DULVO_TEST_DASHBOARD_ORIGIN");
    unsetenv("DULVO_TEST_UPDATER_PUBKEY");
#endif
  }
};

TEST_F(Context, BuildsTheWholeRecord) {
  const AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.package_name, "Dulvo Studio");
  EXPECT_EQ(context.package_version, parse_semver("0.1.6").value());
  EXPECT_EQ(context.package_version.to_string(), context.config.app_version);
  EXPECT_EQ(compare_precedence(context.package_version, parse_semver("0.1.10").value()),
            std::strong_ordering::less);
  EXPECT_EQ(context.package_authors, "");
  EXPECT_EQ(context.package_description, "");
  EXPECT_EQ(context.build_name, "dulvo-studio");
  EXPECT_TRUE(context.has_app_manifest);
  EXPECT_EQ(context.assets.entries().size(), embedded_asset_table().entries().size());
  ASSERT_FALSE(context.permission_catalogue.empty());
  EXPECT_EQ(context.permission_catalogue.begin()->first, "__app-acl__");
  EXPECT_EQ(context.permission_catalogue.size(), 19u);
  EXPECT_EQ(context.capability_table.granted.size(), 5u);
  EXPECT_EQ(context.window_icon.width, 32u);
  EXPECT_EQ(context.window_icon.height, 32u);
  EXPECT_EQ(context.window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context.config.plugins.at("updater")["pubkey"], std::string(UPDATER_PUBKEY));
}

TEST_F(Context, ThreadBodyLeavesTheRecordInTheSlot) {
  std::optional<AppContext> slot;
  app_context_thread_body(embedded_asset_table(), slot);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->build_name, "dulvo-studio");
}

TEST_F(Context, BuiltInValuesWithoutOverrides) {
  EXPECT_EQ(dashboard_origin(), "https://studio.dulvopelke.art");
  EXPECT_EQ(updater_pubkey(), UPDATER_PUBKEY);
}

#ifdef DULVO_TEST_BUILD
TEST_F(Context, TestBuildTakesOverridesFromTheEnvironment) {
  setenv("DULVO_TEST_DASHBOARD_ORIGIN", "https://localhost:8443", 1);
  setenv("DULVO_TEST_UPDATER_PUBKEY", "TESTKEY", 1);
  EXPECT_EQ(dashboard_origin(), "https://localhost:8443");
  EXPECT_EQ(updater_pubkey(), "TESTKEY");
  const AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.config.plugins.at("updater")["endpoints"][0],
            "https://localhost:8443/desktop-updates/latest.json");
  EXPECT_EQ(context.config.plugins.at("updater")["pubkey"], "TESTKEY");
  // The capability table follows the overridden origin, port included.
  const auto caller = CallerOrigin::remote(url::parse("https://localhost:8443/page").value());
  EXPECT_TRUE(matching_grants(context.capability_table, "notify", "main", "main", caller));
  const auto builtin = CallerOrigin::remote(url::parse("https://studio.dulvopelke.art/").value());
  EXPECT_FALSE(matching_grants(context.capability_table, "notify", "main", "main", builtin));
}
#endif

}  // namespace
}  // namespace dulvo::context
