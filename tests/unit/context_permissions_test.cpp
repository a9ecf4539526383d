#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context/permissions.h"

namespace dulvo::context {
namespace {

std::vector<std::string> keys_of(const std::map<std::string, PermissionRule>& permissions) {
  std::vector<std::string> keys;
  for (const auto& [key, rule] : permissions) keys.push_back(key);
  return keys;
}

TEST(AppAclManifest, HasAnAllowAndDenyPairPerCommandInByteOrder) {
  const PermissionManifest m = app_acl_manifest();
  EXPECT_FALSE(m.default_set);
  EXPECT_TRUE(m.named_sets.empty());
  EXPECT_EQ(
      keys_of(m.permissions),
      (std::vector<std::string>{"allow-notify", "allow-open-external", "allow-remember-page",
                                "allow-set-badge", "allow-start-url", "deny-notify", "deny-open-external",
                                "deny-remember-page", "deny-set-badge", "deny-start-url"}));
  for (std::string_view command : APP_COMMANDS) {
    SCOPED_TRACE(command);
    const std::string stem = permission_stem(command);
    const PermissionRule& allow = m.permissions.at("allow-" + stem);
    const PermissionRule& deny = m.permissions.at("deny-" + stem);
    // The command keeps its underscores; only the identifier is kebab-case.
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(allow.denied_commands.empty());
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(deny.allowed_commands.empty());
    for (const PermissionRule* rule : {&allow, &deny}) {
      EXPECT_EQ(rule->identifier, rule == &allow ? "allow-" + stem : "deny-" + stem);
      EXPECT_FALSE(rule->scope_allow);
      EXPECT_FALSE(rule->scope_deny);
      EXPECT_FALSE(rule->description);
    }
  }
}

TEST(PermissionStem, TurnsEveryUnderscoreIntoAHyphen) {
  EXPECT_EQ(permission_stem("open_external"), "open-external");
  EXPECT_EQ(permission_stem("set_as_windows_menu_for_nsapp"), "set-as-windows-menu-for-nsapp");
  EXPECT_EQ(permission_stem("notify"), "notify");
}

class Catalogue : public ::testing::Test {
 protected:
  const PermissionCatalogue catalogue = build_permission_catalogue();
};

TEST_F(Catalogue, ManifestsInKeyOrderWithTheirSizes) {
  struct Row {
    const char* key;
    std::size_t permissions;
    int default_members;  // -1: no default set
  };
  const Row rows[] = {
      {"__app-acl__", 10, -1},  {"autostart", 6, 3},   {"core", 0, 9},           {"core:app", 36, 8},
      {"core:event", 8, 4},     {"core:image", 10, 5}, {"core:menu", 44, 22},    {"core:path", 18, 9},
      {"core:resources", 2, 1}, {"core:tray", 32, 16}, {"core:webview", 36, 4},  {"core:window", 158, 28},
      {"deep-link", 8, 1},      {"dialog", 10, 3},     {"notification", 34, 17}, {"opener", 7, 3},
      {"process", 4, 2},        {"updater", 8, 4},     {"window-state", 6, 3},
  };
  ASSERT_EQ(catalogue.size(), std::size(rows));
  auto it = catalogue.begin();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_EQ(it->first, row.key);
    EXPECT_EQ(it->second.permissions.size(), row.permissions);
    if (row.default_members < 0) {
      EXPECT_FALSE(it->second.default_set);
    } else {
      ASSERT_TRUE(it->second.default_set);
      EXPECT_EQ(it->second.default_set->members.size(), static_cast<std::size_t>(row.default_members));
    }
    ++it;
  }
}

TEST_F(Catalogue, TotalsAcrossManifests) {
  std::size_t total = 0, allow_one = 0, deny_one = 0, other = 0, members = 0;
  std::set<std::pair<std::string, std::string>> commands;  // (manifest, command)
  for (const auto& [key, manifest] : catalogue) {
    total += manifest.permissions.size();
    if (manifest.default_set) members += manifest.default_set->members.size();
    for (const auto& [id, rule] : manifest.permissions) {
      EXPECT_FALSE(!rule.allowed_commands.empty() && !rule.denied_commands.empty()) << key << ' ' << id;
      if (rule.allowed_commands.size() == 1 && rule.denied_commands.empty() && id.starts_with("allow-")) {
        ++allow_one;
      } else if (rule.denied_commands.size() == 1 && rule.allowed_commands.empty() &&
                 id.starts_with("deny-")) {
        ++deny_one;
      } else {
        ++other;
        EXPECT_EQ(id, "allow-default-urls") << key;
      }
      for (const auto& c : rule.allowed_commands) commands.emplace(key, c);
      for (const auto& c : rule.denied_commands) commands.emplace(key, c);
    }
  }
  EXPECT_EQ(total, 437u);
  EXPECT_EQ(allow_one, 218u);
  EXPECT_EQ(deny_one, 218u);
  EXPECT_EQ(other, 1u);
  EXPECT_EQ(members, 142u);
  EXPECT_EQ(commands.size(), 216u);
}

TEST_F(Catalogue, DefaultSetsAreNamedDefaultAndNameOnlyExistingPermissions) {
  for (const auto& [key, manifest] : catalogue) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(manifest.named_sets.empty());
    if (!manifest.default_set) continue;
    EXPECT_EQ(manifest.default_set->name, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    for (const std::string& member : manifest.default_set->members) {
      if (key == "core") {
        // "manifest:default" of another manifest.
        ASSERT_TRUE(member.ends_with(":default")) << member;
        const std::string target = member.substr(0, member.size() - 8);
        ASSERT_TRUE(catalogue.count(target)) << member;
        EXPECT_TRUE(catalogue.at(target).default_set) << member;
      } else {
        EXPECT_TRUE(manifest.permissions.count(member)) << member;
      }
    }
  }
}

TEST_F(Catalogue, OnlyTheOpenerDefaultUrlsCarriesAScope) {
  const PermissionRule* urls = find_permission(catalogue, "opener", "allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->allowed_commands.empty());
  EXPECT_TRUE(urls->denied_commands.empty());
  ASSERT_TRUE(urls->scope_allow);
  EXPECT_EQ(nlohmann::json(*urls->scope_allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  for (const auto& [key, manifest] : catalogue) {
    for (const auto& [id, rule] : manifest.permissions) {
      EXPECT_FALSE(rule.scope_deny) << key << ' ' << id;
      EXPECT_FALSE(rule.description) << key << ' ' << id;
      if (&rule != urls) {
        EXPECT_FALSE(rule.scope_allow) << key << ' ' << id;
      }
    }
  }
}

TEST_F(Catalogue, SameIdentifierInTwoManifestsIsTwoPermissions) {
  const PermissionRule* app = find_permission(catalogue, "__app-acl__", "allow-notify");
  const PermissionRule* facility = find_permission(catalogue, "notification", "allow-notify");
  ASSERT_NE(app, nullptr);
  ASSERT_NE(facility, nullptr);
  EXPECT_NE(app, facility);
  for (const char* manifest : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_NE(find_permission(catalogue, manifest, "allow-new"), nullptr) << manifest;
  }
  for (const char* manifest : {"autostart", "core:menu", "core:window"}) {
    EXPECT_NE(find_permission(catalogue, manifest, "allow-is-enabled"), nullptr) << manifest;
  }
  EXPECT_NE(find_permission(catalogue, "core:app", "allow-exit"), nullptr);
  EXPECT_NE(find_permission(catalogue, "process", "allow-exit"), nullptr);
}

TEST_F(Catalogue, NamedLookups) {
  struct Case {
    const char* manifest;
    const char* identifier;
    const char* allows;  // nullptr: no such permission
  };
  const Case cases[] = {
      {"dialog", "allow-ask", "message"},
      {"dialog", "allow-confirm", "message"},
      {"core:app", "allow-shell-version", "shell_version"},
      {"core:window", "allow-set-title", "set_title"},
      {"core:tray", "allow-set-icon-with-as-template", "set_icon_with_as_template"},
      {"__app-acl__", "allow-notfy", nullptr},          // misspelt command
      {"__app-acl__", "allow-open_external", nullptr},  // identifiers are kebab-case
      {"no-such-manifest", "allow-notify", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manifest) + " " + c.identifier);
    const PermissionRule* rule = find_permission(catalogue, c.manifest, c.identifier);
    if (c.allows == nullptr) {
      EXPECT_EQ(rule, nullptr);
    } else {
      ASSERT_NE(rule, nullptr);
      EXPECT_EQ(rule->allowed_commands, std::vector<std::string>{c.allows});
    }
  }
  const auto& app_default = catalogue.at("core:app").default_set->members;
  EXPECT_EQ(app_default.at(2), "allow-shell-version");
  EXPECT_EQ(catalogue.at("core").default_set->members.front(), "core:path:default");
}

}  // namespace
}  // namespace dulvo::context
