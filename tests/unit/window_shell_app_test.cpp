#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/deep_link.h"
#include "window_shell/app.h"
#include "window_shell/app_internal.h"

namespace dulvo::window_shell {
namespace {

// The registry needs no display: an application record without GTK is enough.
App bare_app() { return App(std::make_shared<AppImpl>()); }

struct Counter {
  int value = 0;
};

TEST(StateRegistry, KeepsTheFirstValueOfAType) {
  App app = bare_app();
  app.manage(Counter{1});
  app.manage(Counter{2});
  app.manage(std::string("text"));
  EXPECT_EQ(app.state<Counter>().value, 1);
  EXPECT_EQ(app.state<std::string>(), "text");
}

TEST(StateRegistry, IsSharedByEveryHandle) {
  App app = bare_app();
  App copy = app;
  app.manage(Counter{});
  copy.state<Counter>().value = 5;
  EXPECT_EQ(app.state<Counter>().value, 5);
  EXPECT_EQ(&app.state<Counter>(), copy.try_state<Counter>());
}

TEST(StateRegistry, AMissingTypeIsNothingOrAFatalStop) {
  App app = bare_app();
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app.state<Counter>(), ::testing::ExitedWithCode(1), "state not managed");
}

TEST(FatalStop, WritesTheMessageAndEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal_stop("Failed to initialize gtk backend!"), ::testing::ExitedWithCode(1),
              "^Failed to initialize gtk backend!\n$");
}

TEST(WindowContent, AppPagesLiveOnTheAppLocalOrigin) {
  struct Case {
    WindowContent content;
    const char* url;
  };
  const Case cases[] = {
      {WindowContent::app_page("index.html"), "dulvo://app.invalid/index.html"},
      {WindowContent::app_page("/index.html"), "dulvo://app.invalid/index.html"},
      {WindowContent::app_page(""), "dulvo://app.invalid/"},
      {WindowContent::app_page("a/b.html?x#y"), "dulvo://app.invalid/a/b.html?x#y"},
      {WindowContent::external("https://dash.example/p?q"), "https://dash.example/p?q"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.content.url(), c.url);
}

}  // namespace
}  // namespace dulvo::window_shell

namespace dulvo::window_shell {
namespace {

// Window operations asked for off the GUI thread are carried out on it in the order asked.
TEST(GuiThread, TasksPostedFromAnotherThreadRunInOrder) {
  auto impl = std::make_shared<AppImpl>();
  impl->gui_thread = std::this_thread::get_id();
  impl->main_context = g_main_context_default();
  std::vector<int> seen;
  constexpr int COUNT = 2000;
  std::thread other([&] {
    for (int i = 0; i < COUNT; ++i) impl->run_on_gui([&seen, i] { seen.push_back(i); });
  });
  other.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(COUNT));
  for (int i = 0; i < COUNT; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(AppEvents, ReachEveryListenerOfTheNameInOrderOnTheRaisingThread) {
  App app = bare_app();
  std::vector<std::pair<std::string, std::thread::id>> heard;
  app.listen_app_event("deep-link://new-url", [&](std::string_view payload) {
    heard.emplace_back("first " + std::string(payload), std::this_thread::get_id());
  });
  app.listen_app_event("other", [&](std::string_view payload) {
    heard.emplace_back("other " + std::string(payload), std::this_thread::get_id());
  });
  app.listen_app_event("deep-link://new-url", [&](std::string_view payload) {
    heard.emplace_back("second " + std::string(payload), std::this_thread::get_id());
    // A listener may add listeners; they hear later events only.
    app.listen_app_event("deep-link://new-url", [&](std::string_view later) {
      heard.emplace_back("late " + std::string(later), std::this_thread::get_id());
    });
  });

  std::thread::id raiser;
  std::thread thread([&] {
    raiser = std::this_thread::get_id();
    app.emit_app_event("deep-link://new-url", "[1]");
  });
  thread.join();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(std::string("first [1]"), raiser));
  EXPECT_EQ(heard[1], std::make_pair(std::string("second [1]"), raiser));

  heard.clear();
  app.emit_app_event("deep-link://new-url-not", "x");
  EXPECT_TRUE(heard.empty());
  app.emit_app_event("deep-link://new-url", "[2]");
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[2].first, "late [2]");
}

TEST(DeepLinks, TheCommandLineRuleRecordsAndRaisesTheLink) {
  App app = bare_app();
  const desktop::DeepLinks links({"dulvostudio"});
  std::vector<std::string> payloads;
  app.listen_app_event(std::string(desktop::DEEP_LINK_EVENT),
                       [&](std::string_view payload) { payloads.emplace_back(payload); });

  links.handle_cli_args(app, std::vector<std::string>{"/usr/bin/dulvo-studio", "https://dash.example/"});
  links.handle_cli_args(app,
                        std::vector<std::string>{"/usr/bin/dulvo-studio", "DULVOSTUDIO://auth?code=a", "x"});
  EXPECT_TRUE(payloads.empty());
  EXPECT_TRUE(links.current().empty());

  links.handle_cli_args(app,
                        std::vector<std::string>{"/usr/bin/dulvo-studio", "DULVOSTUDIO://auth?code=a b"});
  EXPECT_EQ(payloads, std::vector<std::string>{R"(["dulvostudio://auth?code=a%20b"])"});
  ASSERT_EQ(links.current().size(), 1u);
  EXPECT_EQ(links.current()[0].href(), "dulvostudio://auth?code=a%20b");

  // The next link replaces the record.
  links.handle_cli_args(app, std::vector<std::string>{"/usr/bin/dulvo-studio", "dulvostudio://auth?code=b"});
  ASSERT_EQ(links.current().size(), 1u);
  EXPECT_EQ(links.current()[0].href(), "dulvostudio://auth?code=b");
  EXPECT_EQ(payloads.size(), 2u);
}

}  // namespace
}  // namespace dulvo::window_shell
