// The tray's decisions: menu ids, pointer events on the icon, the launch-at-login click under
// every combination of failures, and close-to-tray.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/logic/tray.h"

namespace dulvo::shell {
namespace {

TEST(TrayMenu, ItemIdsAreComparedExactly) {
  struct Case {
    const char* id;
    TrayAction action;
  };
  const Case cases[] = {
      {"open", TrayAction::Open},   {"autostart", TrayAction::Autostart},
      {"quit", TrayAction::Quit},   {"Open", TrayAction::None},
      {"QUIT", TrayAction::None},   {" open", TrayAction::None},
      {"open ", TrayAction::None},  {"", TrayAction::None},
      {"main", TrayAction::None},   {"autostar", TrayAction::None},
      {"quit\n", TrayAction::None},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_menu_action(c.id), c.action) << '"' << c.id << '"';
}

TEST(TrayIcon, OnlyAReleasedLeftClickFocuses) {
  using E = IconPointerEvent;
  struct Case {
    E event;
    bool focuses;
  };
  const Case cases[] = {
      {{E::Kind::Click, E::Button::Left, E::State::Up}, true},
      {{E::Kind::Click, E::Button::Left, E::State::Down}, false},
      {{E::Kind::Click, E::Button::Right, E::State::Up}, false},
      {{E::Kind::Click, E::Button::Middle, E::State::Up}, false},
      {{E::Kind::DoubleClick, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Enter, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Move, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Leave, E::Button::Left, E::State::Up}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(icon_event_focuses(c.event), c.focuses)
        << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button) << "/"
        << static_cast<int>(c.event.state);
  }
}

// A launch-at-login entry that can fail at each step; records what was called.
struct FakeAutostart {
  bool on = false;
  bool fail_first_read = false;
  bool fail_second_read = false;
  bool fail_write = false;
  int reads = 0;
  std::vector<std::string> calls;

  AutostartOps ops() {
    return AutostartOps{[this]() -> Result<bool> {
                          const bool fail = reads++ == 0 ? fail_first_read : fail_second_read;
                          if (fail) return make_error("no home");
                          return on;
                        },
                        [this]() -> Status {
                          calls.push_back("enable");
                          if (fail_write) return make_error("read-only");
                          on = true;
                          return Ok{};
                        },
                        [this]() -> Status {
                          calls.push_back("disable");
                          if (fail_write) return make_error("read-only");
                          on = false;
                          return Ok{};
                        }};
  }
};

TEST(TrayAutostart, TheCheckMarkFollowsTheEntryUnderEveryFailure) {
  struct Case {
    bool on, fail_first_read, fail_write, fail_second_read;
    const char* call;
    bool mark;
  };
  const Case cases[] = {
      // on → disable; the mark is what the second read says, or the target (off) without it.
      {true, false, false, false, "disable", false},
      {true, false, true, false, "disable", true},  // the entry stayed: the mark says so
      {true, false, false, true, "disable", false},
      {true, false, true, true, "disable", false},
      // off → enable.
      {false, false, false, false, "enable", true},
      {false, false, true, false, "enable", false},
      {false, false, false, true, "enable", true},
      {false, false, true, true, "enable", true},
      // the first read fails → enable, whatever the entry's state.
      {true, true, false, false, "enable", true},
      {false, true, false, false, "enable", true},
      {false, true, true, false, "enable", false},
      {false, true, true, true, "enable", true},  // both reads fail: checked, enabled or not
      {true, true, true, true, "enable", true},
  };
  for (const Case& c : cases) {
    FakeAutostart fake;
    fake.on = c.on;
    fake.fail_first_read = c.fail_first_read;
    fake.fail_write = c.fail_write;
    fake.fail_second_read = c.fail_second_read;
    const bool mark = autostart_click(fake.ops());
    SCOPED_TRACE(testing::Message() << "on=" << c.on << " read1=" << c.fail_first_read
                                    << " write=" << c.fail_write << " read2=" << c.fail_second_read);
    EXPECT_EQ(mark, c.mark);
    EXPECT_EQ(fake.calls, std::vector<std::string>{c.call});
    EXPECT_EQ(fake.reads, 2);
  }
}

struct FakeClose {
  bool tray_shown = true;
  bool window_exists = true;
  bool first_time = true;
  std::vector<std::string> steps;

  CloseSteps make() {
    return CloseSteps{[this] { return tray_shown; },
                      [this] { steps.push_back("quit"); },
                      [this] { steps.push_back("cancel"); },
                      [this] {
                        steps.push_back("hide");
                        return window_exists;
                      },
                      [this] {
                        steps.push_back("mark");
                        return std::exchange(first_time, false);
                      },
                      [this] { steps.push_back("hint"); }};
  }
};

TEST(CloseToTray, CloseRequestsBecomeHidingUntilQuitting) {
  struct Case {
    bool quitting;
    bool tray_shown;
    bool window_exists;
    bool first_time;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {false, true, true, true, {"cancel", "hide", "mark", "hint"}},
      {false, true, true, false, {"cancel", "hide", "mark"}},
      {false, true, false, true, {"cancel", "hide"}},
      // No tray to come back from: the close is the quit item, and no hint speaks of an icon.
      {false, false, true, true, {"cancel", "quit"}},
      {false, false, false, true, {"cancel", "quit"}},
      // Quitting (the tray's quit, an update being installed): the close goes ahead untouched.
      {true, true, true, true, {}},
      {true, false, true, true, {}},
  };
  for (const Case& c : cases) {
    FakeClose fake;
    fake.tray_shown = c.tray_shown;
    fake.window_exists = c.window_exists;
    fake.first_time = c.first_time;
    close_requested(c.quitting, fake.make());
    EXPECT_EQ(fake.steps, c.steps) << c.quitting << c.tray_shown << c.window_exists << c.first_time;
  }
}

TEST(CloseToTray, OnlyTheFirstCloseShowsTheHint) {
  FakeClose fake;
  const CloseSteps steps = fake.make();
  close_requested(false, steps);
  close_requested(false, steps);
  EXPECT_EQ(fake.steps,
            (std::vector<std::string>{"cancel", "hide", "mark", "hint", "cancel", "hide", "mark"}));
}

TEST(TrayTooltip, TheFullCountBehindTheProductName) {
  EXPECT_EQ(badge_tooltip(0), "Dulvo Studio");
  EXPECT_EQ(badge_tooltip(1), "Dulvo Studio \xC2\xB7 1");
  EXPECT_EQ(badge_tooltip(250), "Dulvo Studio \xC2\xB7 250");
  EXPECT_EQ(badge_tooltip(4294967295u), "Dulvo Studio \xC2\xB7 4294967295");
}

TEST(TrayTexts, AreTheProgramsOwnInUtf8) {
  EXPECT_EQ(TRAY_HINT_TITLE.size(), 41u);
  EXPECT_EQ(TRAY_HINT_BODY.size(), 139u);
  EXPECT_EQ(MENU_OPEN_TEXT, "\xD9\x81\xD8\xAA\xD8\xAD Dulvo Studio");
  EXPECT_EQ(MENU_QUIT_TEXT, "\xD8\xA5\xD9\x86\xD9\x87\xD8\xA7\xD8\xA1");
}

}  // namespace
}  // namespace dulvo::shell
