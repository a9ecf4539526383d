#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/logic/window_state.h"

namespace dulvo::desktop {
namespace {

constexpr std::uint32_t FLAGS = 55;  // all but visibility

const char* const MAIN_FILE =
    "{\n"
    "  \"main\": {\n"
    "    \"width\": 1320,\n"
    "    \"height\": 840,\n"
    "    \"x\": -5,\n"
    "    \"y\": 40,\n"
    "    \"prev_x\": 10,\n"
    "    \"prev_y\": 20,\n"
    "    \"maximized\": true,\n"
    "    \"visible\": false,\n"
    "    \"decorated\": true,\n"
    "    \"fullscreen\": false\n"
    "  }\n"
    "}";

const WindowState MAIN_STATE{1320, 840, -5, 40, 10, 20, true, false, true, false};

std::string state_object(const std::string& fields) { return "{\"main\": {" + fields + "}}"; }
const std::string ALL_FIELDS =
    R"("width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":false,"fullscreen":true)";
const WindowState ALL_FIELDS_STATE{1, 2, 3, 4, 5, 6, false, true, false, true};

TEST(WindowStateFile, WriterLayoutByteForByte) {
  EXPECT_EQ(write_window_state_file({{"main", MAIN_STATE}}), MAIN_FILE);
  EXPECT_EQ(write_window_state_file({}), "{}");

  const std::string two = write_window_state_file({{"a\"b", WindowState{}}, {"main", MAIN_STATE}});
  EXPECT_EQ(two.substr(0, 20), "{\n  \"a\\\"b\": {\n    \"w");
  EXPECT_NE(two.find("\"fullscreen\": false\n  },\n  \"main\": {\n"), std::string::npos);
  EXPECT_EQ(two.back(), '}');
  EXPECT_EQ(two.substr(two.size() - 6), "\n  }\n}");
}

TEST(WindowStateFile, ReadsWhatItWrites) {
  auto cache = read_window_state_file(MAIN_FILE);
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(*cache, (WindowStateCache{{"main", MAIN_STATE}}));

  const WindowStateCache extremes = {
      {"main", {4294967295u, 0, -2147483647 - 1, 2147483647, -1, 0, false, true, true, true}},
      {"other label ☃", WindowState{}}};
  EXPECT_EQ(read_window_state_file(write_window_state_file(extremes)), extremes);
  EXPECT_EQ(read_window_state_file("{}"), WindowStateCache{});
}

TEST(WindowStateFile, AcceptedForms) {
  struct Case {
    std::string text;
    WindowStateCache cache;
  };
  const Case cases[] = {
      {state_object(ALL_FIELDS), {{"main", ALL_FIELDS_STATE}}},
      // Any order.
      {state_object(
           R"("fullscreen":true,"decorated":false,"visible":true,"maximized":false,"prev_y":6,"prev_x":5,"y":4,"x":3,"height":2,"width":1)"),
       {{"main", ALL_FIELDS_STATE}}},
      // Other keys are skipped whatever their value.
      {state_object(R"("extra":{"width":"x","a":[1,[2,{"b":null}]]},)" + ALL_FIELDS +
                    R"(,"more":[],"z":1.5)"),
       {{"main", ALL_FIELDS_STATE}}},
      // Keys are case-sensitive: "Width" is another key.
      {state_object(R"("Width":"wide",)" + ALL_FIELDS), {{"main", ALL_FIELDS_STATE}}},
      // The array form: exactly ten in table order.
      {R"({"main": [1, 2, 3, 4, 5, 6, false, true, false, true]})", {{"main", ALL_FIELDS_STATE}}},
      // Other labels are kept.
      {R"({"main": [1,2,3,4,5,6,false,true,false,true], "aux": )"
       "{" +
           ALL_FIELDS + "}}",
       {{"main", ALL_FIELDS_STATE}, {"aux", ALL_FIELDS_STATE}}},
      // White space anywhere between tokens and after the value.
      {" \t\r\n" + state_object(ALL_FIELDS) + " \n\t ", {{"main", ALL_FIELDS_STATE}}},
      {R"({"main": [0,0,0,0,0,0,false,true,true,false]})", {{"main", WindowState{}}}},
      {"{\"main\": [1,2,3,4,5,6,false,true,false,true], \"main\": [0,0,0,0,0,0,false,true,true,false]}",
       {{"main", WindowState{}}}},
      {R"({"main": [-0,0,0,0,0,0,false,true,true,false]})", {{"main", WindowState{}}}},
  };
  for (const Case& c : cases) {
    auto cache = read_window_state_file(c.text);
    ASSERT_TRUE(cache.has_value()) << c.text;
    EXPECT_EQ(*cache, c.cache) << c.text;
  }
}

TEST(WindowStateFile, RejectedFiles) {
  const std::string missing_fullscreen = state_object(ALL_FIELDS.substr(0, ALL_FIELDS.rfind(',')));
  const std::string cases[] = {
      "",
      " ",
      missing_fullscreen,
      state_object(ALL_FIELDS + R"(,"width":1)"),  // repeated field
      state_object(R"("width":1,)" + ALL_FIELDS),
      R"({"main": [1, 2, 3, 4, 5, 6, false, true, false]})",              // nine
      R"({"main": [1, 2, 3, 4, 5, 6, false, true, false, true, true]})",  // eleven
      R"({"main": []})",
      R"({"main": [1, 2, 3, 4, 5, 6, false, true, false, 1]})",
      R"({"main": [1, 2, 3, 4, 5, 6, false, true, [false], true]})",
      state_object(ALL_FIELDS) + "x",  // trailing text
      state_object(ALL_FIELDS) + "{}",
      state_object(ALL_FIELDS) + "\n\"",
      state_object(ALL_FIELDS).substr(1),
      state_object(ALL_FIELDS).substr(0, state_object(ALL_FIELDS).size() - 1),
      "\xEF\xBB\xBF" + state_object(ALL_FIELDS),
      "[" + state_object(ALL_FIELDS) + "]",
      R"([1, 2, 3, 4, 5, 6, false, true, false, true])",
      R"({"main": null})",
      R"({"main": 1})",
      R"({"main": "x"})",
      "null",
      "{\"ma\xffin\": [1,2,3,4,5,6,false,true,false,true]}",
      "{\"main\": [1,2,3,4,5,6,false,true,false,true]} // comment",
  };
  for (const std::string& text : cases) EXPECT_FALSE(read_window_state_file(text).has_value()) << text;
}

TEST(WindowStateFile, RangesAndTypes) {
  struct Case {
    const char* field;
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"width", "0", true},
      {"width", "4294967295", true},
      {"width", "4294967296", false},
      {"width", "-1", false},
      {"width", "1.0", false},
      {"width", "1e2", false},
      {"width", "\"1\"", false},
      {"width", "true", false},
      {"width", "null", false},
      {"height", "4294967295", true},
      {"height", "-1", false},
      {"x", "-2147483648", true},
      {"x", "2147483647", true},
      {"x", "2147483648", false},
      {"x", "-2147483649", false},
      {"y", "-2147483649", false},
      {"prev_x", "2147483648", false},
      {"prev_y", "-2147483649", false},
      {"x", "18446744073709551615", false},
      {"x", "99999999999999999999999", false},
      {"maximized", "true", true},
      {"maximized", "1", false},
      {"visible", "\"true\"", false},
      {"decorated", "null", false},
      {"fullscreen", "{}", false},
      {"fullscreen", "[]", false},
  };
  for (const Case& c : cases) {
    std::string fields = ALL_FIELDS;
    const std::string key = std::string("\"") + c.field + "\":";
    const std::size_t at = fields.find(key) + key.size();
    const std::size_t end = fields.find(',', at);
    fields.replace(at, (end == std::string::npos ? fields.size() : end) - at, c.value);
    EXPECT_EQ(read_window_state_file(state_object(fields)).has_value(), c.accepted) << fields;
  }
}

TEST(MonitorOverlap, SomeCornerInsideSomeMonitor) {
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    std::int64_t x, y, width, height;
    bool overlaps;
  };
  const Case cases[] = {
      {100, 100, 800, 600, true},
      {-700, -500, 800, 600, true},  // only the bottom-right corner is inside
      {-800, -600, 800, 600, true},  // the bottom-right corner is (0, 0)
      {-801, 100, 800, 600, false},  // right edge at -1
      {1920, 100, 800, 600, true},   // the second monitor's left edge
      {3200, 0, 800, 600, false},    // the second monitor's right edge is outside it
      {3199, 1023, 800, 600, true},
      {3199, 1024, 800, 600, false},
      {100, 1080, 800, 600, false},     // the first monitor's bottom edge is outside it
      {3000, 1030, 100, 100, false},    // below the shorter monitor
      {-100, -100, 5000, 5000, false},  // covers a monitor but no corner lies inside one
      {0, 0, 0, 0, true},
      {2147483647, 2147483647, 4294967295, 4294967295, false},
      {-2147483648LL, -2147483648LL, 4294967295, 4294967295, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlaps_a_monitor(c.x, c.y, c.width, c.height, monitors), c.overlaps)
        << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
  EXPECT_FALSE(overlaps_a_monitor(0, 0, 10, 10, std::vector<Rect>{}));
}

TEST(WindowStateRules, RestorePositionUsesThePlaceBeforeMaximizing) {
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}};
  WindowState state{800, 600, 0, 0, 300, 200, true, true, true, false};
  EXPECT_EQ(restore_position(state, monitors), std::make_pair(300, 200));
  state.maximized = false;
  EXPECT_EQ(restore_position(state, monitors), std::make_pair(0, 0));
  state.x = 5000;  // off every monitor: left where the window shell put it
  EXPECT_EQ(restore_position(state, monitors), std::nullopt);
  state.maximized = true;
  state.prev_x = -5000;
  EXPECT_EQ(restore_position(state, monitors), std::nullopt);
  // A state with a size but no place ever recorded (a first start under Wayland) moves nothing,
  // maximized or not; one place of 0, 0 among recorded ones is still a place.
  for (const bool maximized : {false, true}) {
    EXPECT_EQ(restore_position(WindowState{1100, 700, 0, 0, 0, 0, maximized, true, true, false}, monitors),
              std::nullopt);
  }
  EXPECT_EQ(restore_position(WindowState{1100, 700, 0, 0, 0, 1, false, true, true, false}, monitors),
            std::make_pair(0, 0));
}

TEST(WindowStateRules, FreshStateTakesTheWindowsValues) {
  const WindowSnapshot window{1320, 840, 300, 120, false, false, true, false};
  EXPECT_EQ(fresh_state(window, FLAGS), (WindowState{1320, 840, 300, 120, 0, 0, false, true, true, false}));
  const WindowSnapshot maximized{1920, 1050, 0, 0, true, false, false, true};
  EXPECT_EQ(fresh_state(maximized, FLAGS), (WindowState{1920, 1050, 0, 0, 0, 0, true, true, false, true}));
  EXPECT_EQ(fresh_state(window, STATE_POSITION),
            (WindowState{0, 0, 300, 120, 0, 0, false, true, true, false}));
}

TEST(WindowStateRules, Recording) {
  WindowState state{800, 600, 10, 20, 0, 0, false, true, true, false};
  record_resized(state, 900, 700, false, false);
  EXPECT_EQ(state.width, 900u);
  EXPECT_EQ(state.height, 700u);
  record_resized(state, 1920, 1050, true, false);  // maximized: the size underneath stays
  record_resized(state, 1, 1, false, true);        // minimized
  EXPECT_EQ(state.width, 900u);
  record_resized(state, 0, 0, false, false);  // events are recorded as they come
  EXPECT_EQ(state.width, 0u);

  record_moved(state, 50, 60, false, FLAGS);
  EXPECT_EQ((std::vector<int>{state.x, state.y, state.prev_x, state.prev_y}),
            (std::vector<int>{50, 60, 10, 20}));
  record_moved(state, -32000, -32000, true, FLAGS);  // minimized: not recorded
  EXPECT_EQ((std::vector<int>{state.x, state.y, state.prev_x, state.prev_y}),
            (std::vector<int>{50, 60, 10, 20}));
  record_moved(state, 0, 0, false, FLAGS);  // a maximize that moved the window keeps the earlier place
  EXPECT_EQ((std::vector<int>{state.x, state.y, state.prev_x, state.prev_y}),
            (std::vector<int>{0, 0, 50, 60}));
  // The window reporting the place already recorded (a restored maximized window at its
  // maximized place) keeps the place from before maximizing.
  record_moved(state, 0, 0, false, FLAGS);
  EXPECT_EQ((std::vector<int>{state.x, state.y, state.prev_x, state.prev_y}),
            (std::vector<int>{0, 0, 50, 60}));
}

TEST(WindowStateRules, UpdateRule) {
  struct Case {
    WindowSnapshot window;
    WindowState expected;
  };
  const WindowState start{800, 600, 10, 20, 1, 2, false, false, true, false};
  const Case cases[] = {
      {{900, 700, 30, 40, false, false, true, false}, {900, 700, 30, 40, 1, 2, false, false, true, false}},
      // Maximized or minimized: only the flags change; `visible` never does.
      {{1920, 1050, 0, 0, true, false, true, false}, {800, 600, 10, 20, 1, 2, true, false, true, false}},
      {{900, 700, 30, 40, false, true, false, true}, {800, 600, 10, 20, 1, 2, false, false, false, true}},
      // A zero size is not stored; the position still is.
      {{0, 700, 30, 40, false, false, true, false}, {800, 600, 30, 40, 1, 2, false, false, true, false}},
      {{900, 0, 30, 40, false, false, true, false}, {800, 600, 30, 40, 1, 2, false, false, true, false}},
      // Hidden to the tray: the place, size, maximized and full-screen states recorded while it
      // was on screen stay (the window manager drops the states of a withdrawn window).
      {{900, 700, 30, 40, false, false, false, true, true},
       {800, 600, 10, 20, 1, 2, false, false, false, false}},
  };
  for (const Case& c : cases) {
    WindowState state = start;
    update_state(state, c.window, FLAGS);
    EXPECT_EQ(state, c.expected) << c.window.width << "x" << c.window.height;
  }
}

TEST(WindowStateRules, HiddenWindowKeepsItsMaximizedState) {
  // Maximized when closed to the tray; at the exit the hidden window reports neither state.
  WindowState state{1000, 650, 0, 0, 200, 150, true, true, true, false};
  const WindowState closed = state;
  update_state(state, {1320, 840, 140, 80, false, false, true, false, true}, FLAGS);
  EXPECT_EQ(state, closed);
  state.fullscreen = true;
  update_state(state, {1320, 840, 140, 80, false, false, true, false, true}, FLAGS);
  EXPECT_TRUE(state.fullscreen);
}

// A display without global positions (Wayland): the place saved on another display stays in
// the file through restore, recording and saving, while size and states go on as elsewhere.
TEST(WindowStateRules, WithoutGlobalPositionsThePlaceIsLeftAlone) {
  EXPECT_EQ(flags_for_display(FLAGS, true), FLAGS);
  EXPECT_EQ(flags_for_display(FLAGS, false), FLAGS & ~std::uint32_t{STATE_POSITION});
  EXPECT_EQ(flags_for_display(STATE_SIZE, false), std::uint32_t{STATE_SIZE});
  const std::uint32_t wayland = flags_for_display(FLAGS, false);

  const WindowState saved{1100, 700, 300, 200, 40, 30, false, true, true, false};
  WindowState state = saved;
  record_moved(state, 26, 23, false, wayland);  // the shadow's offset
  EXPECT_EQ(state, saved);
  record_resized(state, 900, 600, false, false);
  update_state(state, {900, 600, 26, 23, false, false, true, false}, wayland);
  EXPECT_EQ(state, (WindowState{900, 600, 300, 200, 40, 30, false, true, true, false}));
  update_state(state, {1600, 1000, 0, 0, true, false, true, false}, wayland);
  EXPECT_EQ(state, (WindowState{900, 600, 300, 200, 40, 30, true, true, true, false}));

  // Nothing stored: the fresh state has no place rather than the shadow's offset.
  EXPECT_EQ(fresh_state({1320, 840, 26, 23, false, false, true, false}, wayland),
            (WindowState{1320, 840, 0, 0, 0, 0, false, true, true, false}));
}

TEST(WindowStateRules, DefaultStateCountsAsNothingStored) {
  EXPECT_TRUE(WindowState{}.is_default());
  EXPECT_TRUE((WindowState{0, 0, 0, 0, 0, 0, false, true, true, false}.is_default()));
  EXPECT_FALSE((WindowState{0, 0, 0, 0, 0, 0, false, false, true, false}.is_default()));
  EXPECT_FALSE((WindowState{1, 0, 0, 0, 0, 0, false, true, true, false}.is_default()));
}

}  // namespace
}  // namespace dulvo::desktop
