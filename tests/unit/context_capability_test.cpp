#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/capability.h"
#include "context/permissions.h"

namespace dulvo::context {
namespace {

constexpr std::string_view ORIGIN = "https://studio.dulvopelke.art";

TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},  {"main", "Main", false}, {"main", "main2", false}, {"main", "xmain", false},
      {"main", "", false},     {"*", "", true},         {"*", "anything", true},  {"m*n", "main", true},
      {"m*n", "mainx", false}, {"ma?n", "main", true},  {"ma?n", "man", false},   {"ma?n", "maiin", false},
      {"?", "é", true},        {"??", "é", false},      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
      {"a*", "a", true},       {"**", "x", true},       {"*a", "baaa", true},     {"*ab", "aab", true},
      {"", "", true},          {"", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(RemotePatternTest, DashboardPatternComponents) {
  auto p = capability_remote_url_pattern(std::string(ORIGIN) + "/*");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->source, "https://studio.dulvopelke.art/*");
  const url::UrlPattern& c = *p->compiled;
  EXPECT_EQ(c.protocol(), "https");
  EXPECT_EQ(c.username(), "*");
  EXPECT_EQ(c.password(), "*");
  EXPECT_EQ(c.hostname(), "studio.dulvopelke.art");
  EXPECT_EQ(c.port(), "");
  EXPECT_EQ(c.pathname(), "/*");
  EXPECT_EQ(c.search(), "*");
  EXPECT_EQ(c.hash(), "*");
}

TEST(RemotePatternTest, EmptyOrMissingPartsWidenToWildcards) {
  struct Case {
    const char* text;
    const char* pathname;
    const char* search;
    const char* hash;
  };
  const Case cases[] = {
      {"https://example.com", "*", "*", "*"},        {"https://example.com/", "*", "*", "*"},
      {"https://example.com/a?", "/a", "*", "*"},     // an empty search admits any query
      {"https://example.com/a#", "/a", "*", "*"},     // an empty hash admits any fragment
      {"https://example.com/a?b#c", "/a", "b", "c"},  // given parts stay as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = capability_remote_url_pattern(c.text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->compiled->pathname(), c.pathname);
    EXPECT_EQ(p->compiled->search(), c.search);
    EXPECT_EQ(p->compiled->hash(), c.hash);
    EXPECT_EQ(p->compiled->port(), "");
  }
  auto p = capability_remote_url_pattern("https://example.com/a?#");
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->compiled->test(url::parse("https://example.com/a?q=1#top").value()));
}

TEST(RemotePatternTest, InvalidTextIsAnError) {
  EXPECT_FALSE(capability_remote_url_pattern("https://example.com/(unclosed"));
}

TEST(CapabilityTableTest, GrantsTheFiveCommandsInWindowMain) {
  auto built = build_capability_table(ORIGIN);
  ASSERT_TRUE(built) << built.error();
  const CapabilityTable& table = built.value();
  EXPECT_TRUE(table.denied.empty());
  std::vector<std::string> keys;
  for (const auto& [command, grants] : table.granted) keys.push_back(command);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"notify", "open_external", "remember_page", "set_badge", "start_url"}));
  const url::UrlPattern* previous = nullptr;
  for (const auto& [command, grants] : table.granted) {
    SCOPED_TRACE(command);
    ASSERT_EQ(grants.size(), command == "start_url" ? 1u : 2u);
    EXPECT_EQ(grants[0].origin.kind, GrantOrigin::Kind::Local);
    for (const CommandGrant& g : grants) {
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].source(), "main");
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope);
    }
    if (grants.size() == 2) {
      ASSERT_EQ(grants[1].origin.kind, GrantOrigin::Kind::Remote);
      ASSERT_TRUE(grants[1].origin.remote);
      EXPECT_EQ(grants[1].origin.remote->source, "https://studio.dulvopelke.art/*");
      // Each remote grant owns the pattern built for it.
      EXPECT_NE(grants[1].origin.remote->compiled.get(), previous);
      previous = grants[1].origin.remote->compiled.get();
    }
  }
}

// Who may call what: every caller against every command, in window `main`.
TEST(MatchingGrants, CallersTimesCommands) {
  auto built = build_capability_table(ORIGIN);
  ASSERT_TRUE(built) << built.error();
  const CapabilityTable& table = built.value();

  enum Expect { NONE, FOUR, ALL };
  struct Caller {
    const char* page;  // nullptr: the loader page (Local)
    Expect admitted;
  };
  const Caller callers[] = {
      {nullptr, ALL},
      {"https://studio.dulvopelke.art/", FOUR},
      {"https://studio.dulvopelke.art/projects/42?tab=files#top", FOUR},
      {"https://studio.dulvopelke.art/?q", FOUR},
      {"https://studio.dulvopelke.art/#frag", FOUR},
      {"https://studio.dulvopelke.art:443/deep/path", FOUR},  // the default port, written out
      {"https://STUDIO.DulvoPelke.ART/x", FOUR},              // the parser lower-cases hosts
      {"https://user:pw@studio.dulvopelke.art/", FOUR},
      {"http://studio.dulvopelke.art/", NONE},
      {"https://studio.dulvopelke.art:8443/", NONE},
      {"https://app.studio.dulvopelke.art/", NONE},
      {"https://studio.dulvopelke.art.evil.test/", NONE},
      {"https://example.com/", NONE},
      {"dulvo://localhost/index.html", NONE},  // only the shell classifies a page as Local
  };
  for (const Caller& c : callers) {
    CallerOrigin caller = CallerOrigin::local();
    if (c.page != nullptr) {
      auto parsed = url::parse(c.page);
      ASSERT_TRUE(parsed) << c.page;
      caller = CallerOrigin::remote(parsed.value());
    }
    for (std::string_view command : APP_COMMANDS) {
      const bool expected = c.admitted == ALL || (c.admitted == FOUR && command != "start_url");
      const auto grants = matching_grants(table, command, "main", "main", caller);
      EXPECT_EQ(grants.has_value(), expected) << (c.page ? c.page : "loader page") << " calls " << command;
      if (grants) {
        ASSERT_EQ(grants->size(), 1u);
        EXPECT_EQ((*grants)[0]->origin.kind, c.page ? GrantOrigin::Kind::Remote : GrantOrigin::Kind::Local);
      }
    }
  }
}

TEST(MatchingGrants, RefusesOtherNamesLabelsAndOpaqueCallers) {
  auto built = build_capability_table(ORIGIN);
  ASSERT_TRUE(built) << built.error();
  const CapabilityTable& table = built.value();
  const CallerOrigin dashboard = CallerOrigin::remote(url::parse("https://studio.dulvopelke.art/").value());
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    CallerOrigin caller;
    bool admitted;
  };
  const Case cases[] = {
      {"Notify", "main", "main", CallerOrigin::local(), false},
      {"notify ", "main", "main", CallerOrigin::local(), false},
      {"plugin:event|listen", "main", "main", CallerOrigin::local(), false},
      {"plugin:opener|open_url", "main", "main", dashboard, false},
      {"notify", "other", "other", CallerOrigin::local(), false},
      {"notify", "Main", "main", dashboard, false},
      {"notify", "main", "panel", dashboard, true},  // the window label decides
      {"notify", "main", "main", CallerOrigin::opaque(), false},
      {"start_url", "main", "main", CallerOrigin::opaque(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matching_grants(table, c.command, c.window, c.webview, c.caller).has_value(), c.admitted)
        << c.command << " in " << c.window << "/" << c.webview;
  }
}

TEST(MatchingGrants, DeniedRefusesOnlyCallersItMatches) {
  auto pattern = capability_remote_url_pattern("https://example.com/*");
  ASSERT_TRUE(pattern) << pattern.error();
  CapabilityTable table;
  CommandGrant local{GrantOrigin::local(), {GlobPattern("main")}, {}, std::nullopt};
  CommandGrant remote{GrantOrigin::remote_pattern(pattern.value()), {GlobPattern("main")}, {}, std::nullopt};
  table.granted["x"].push_back(local);
  table.granted["x"].push_back(remote);
  table.denied["x"].push_back(CommandGrant{GrantOrigin::local(), {GlobPattern("nowhere")}, {}, std::nullopt});
  // Denied refuses on the origin alone, whatever the labels.
  EXPECT_FALSE(matching_grants(table, "x", "main", "main", CallerOrigin::local()));
  EXPECT_TRUE(matching_grants(table, "x", "main", "main",
                              CallerOrigin::remote(url::parse("https://example.com/a").value())));
}

TEST(MatchingGrants, WebviewPatternsAdmitInAnyWindow) {
  CapabilityTable table;
  table.granted["x"].push_back(
      CommandGrant{GrantOrigin::local(), {}, {GlobPattern("panel-*")}, std::nullopt});
  EXPECT_TRUE(matching_grants(table, "x", "anywhere", "panel-1", CallerOrigin::local()));
  EXPECT_FALSE(matching_grants(table, "x", "anywhere", "other", CallerOrigin::local()));
}

TEST(AclRefusal, NamesTheCommandAsSent) {
  EXPECT_EQ(acl_refusal("start_url"), "Command start_url not allowed by ACL");
  EXPECT_EQ(acl_refusal("plugin:event|listen"), "Command plugin:event|listen not allowed by ACL");
}

}  // namespace
}  // namespace dulvo::context
