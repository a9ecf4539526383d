/*
 * Reads and writes the window-state JSON and holds the rules for restoring positions and recording
 * geometry. Reading feeds nlohmann's SAX parser into StateFileReader, a state machine that walks
 * the label map and then one state object or array per label, filling a cache that the writer
 * prints back in the object form. The record and update functions change a WindowState in place
 * from window reports.
 */
#include "desktop/logic/window_state.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace dulvo::desktop {
namespace {

using json = nlohmann::json;

// Table order fixes each field's index: 0–1 are the unsigned size, 2–5 the signed positions and
// 6–9 the flags, which assign relies on; the array form lists values in this order.
constexpr std::array<std::string_view, 10> FIELDS = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"};
constexpr std::size_t NO_FIELD = FIELDS.size();

std::size_t field_index(std::string_view key) {
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    if (FIELDS[i] == key) return i;
  }
  return NO_FIELD;
}

// Reads the file as SAX events, so that a repeated field is seen (a DOM keeps the last one) and
// skipped values of any size are never built.
class StateFileReader final : public nlohmann::json_sax<json> {
 public:
  // Filled as each label's state closes; a label given twice keeps its later state, since
  // finish_state uses insert_or_assign.
  WindowStateCache cache;

  bool null() override { return scalar(Scalar::Other, 0, false); }
  bool boolean(bool value) override { return scalar(Scalar::Bool, 0, value); }
  bool number_integer(number_integer_t value) override { return scalar(Scalar::Int, value, false); }
  bool number_unsigned(number_unsigned_t value) override {
    // Integers above the int64 range become Other: no field accepts them, but a skipped value may
    // still hold one.
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(Scalar::Other, 0, false);  // above every range
    }
    return scalar(Scalar::Int, static_cast<std::int64_t>(value), false);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::Other, 0, false); }
  bool string(string_t&) override { return scalar(Scalar::Other, 0, false); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (skipping_ > 0) return ++skipping_, true;
    // The value of an unknown key opens here at depth 1; the matching end call brings the depth
    // back to 0, and everything between is ignored.
    if (skip_next_) return skip_next_ = false, skipping_ = 1, true;
    switch (where_) {
      // The first object is the label map; a top-level array or scalar is refused by start_array
      // or scalar, so the file must be an object.
      case Where::Top:
        where_ = Where::Labels;
        return true;
      case Where::Labels:
        if (!have_label_) return false;
        begin_state(Where::StateObject);
        return true;
      default:
        return false;  // a nested object as one of the ten fields
    }
  }

  bool key(string_t& name) override {
    if (skipping_ > 0) return true;
    if (where_ == Where::Labels) {
      label_ = name;
      have_label_ = true;
      return true;
    }
    if (where_ != Where::StateObject) return false;
    // Inside a state object each key selects the field the next scalar fills; an unknown key only
    // sets skip_next_.
    field_ = field_index(name);
    if (field_ == NO_FIELD) {
      skip_next_ = true;  // another key: its value, whatever it is, is not looked at
      return true;
    }
    // The repetition is refused at the key itself, before its value is read.
    if (seen_[field_]) return false;  // a repeated field
    return true;
  }

  bool end_object() override {
    if (skipping_ > 0) return --skipping_, true;
    if (where_ == Where::Labels) {
      where_ = Where::Done;
      return true;
    }
    if (where_ != Where::StateObject) return false;
    // All ten fields must have been assigned before the state is stored.
    for (bool seen : seen_) {
      if (!seen) return false;  // a missing field
    }
    return finish_state();
  }

  bool start_array(std::size_t) override {
    if (skipping_ > 0) return ++skipping_, true;
    if (skip_next_) return skip_next_ = false, skipping_ = 1, true;
    if (where_ != Where::Labels || !have_label_) return false;
    begin_state(Where::StateArray);
    return true;
  }

  bool end_array() override {
    if (skipping_ > 0) return --skipping_, true;
    // field_ counts the values taken, so exactly ten are needed: nine fail here and an eleventh
    // fails in scalar.
    if (where_ != Where::StateArray || field_ != FIELDS.size()) return false;
    return finish_state();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool complete() const { return where_ == Where::Done; }

 private:
  enum class Where { Top, Labels, StateObject, StateArray, Done };
  enum class Scalar { Bool, Int, Other };

  void begin_state(Where where) {
    where_ = where;
    state_ = WindowState{};
    seen_.fill(false);
    field_ = 0;
  }

  bool finish_state() {
    cache.insert_or_assign(label_, state_);
    where_ = Where::Labels;
    have_label_ = false;
    return true;
  }

  // A scalar after an unknown key only clears skip_next_; in an array it fills the next position,
  // in an object the field its key chose.
  bool scalar(Scalar kind, std::int64_t number, bool flag) {
    if (skipping_ > 0) return true;
    if (skip_next_) return skip_next_ = false, true;
    if (where_ == Where::StateArray) {
      if (field_ >= FIELDS.size()) return false;  // more than ten
      if (!assign(field_, kind, number, flag)) return false;
      ++field_;
      return true;
    }
    if (where_ != Where::StateObject || field_ == NO_FIELD) return false;
    if (!assign(field_, kind, number, flag)) return false;
    seen_[field_] = true;
    return true;
  }

  bool assign(std::size_t field, Scalar kind, std::int64_t number, bool flag) {
    // Ranges: width and height 0 to 4294967295, positions within int32, flags only true or false;
    // a width of -1 or an x of 3000000000 rejects the file.
    if (field < 2) {
      if (kind != Scalar::Int || number < 0 || number > std::numeric_limits<std::uint32_t>::max())
        return false;
      (field == 0 ? state_.width : state_.height) = static_cast<std::uint32_t>(number);
      return true;
    }
    if (field < 6) {
      if (kind != Scalar::Int || number < std::numeric_limits<std::int32_t>::min() ||
          number > std::numeric_limits<std::int32_t>::max()) {
        return false;
      }
      std::int32_t* slots[] = {&state_.x, &state_.y, &state_.prev_x, &state_.prev_y};
      *slots[field - 2] = static_cast<std::int32_t>(number);
      return true;
    }
    if (kind != Scalar::Bool) return false;
    bool* flags[] = {&state_.maximized, &state_.visible, &state_.decorated, &state_.fullscreen};
    *flags[field - 6] = flag;
    return true;
  }

  Where where_ = Where::Top;
  std::string label_;
  bool have_label_ = false;
  WindowState state_;
  std::array<bool, FIELDS.size()> seen_{};
  std::size_t field_ = 0;
  bool skip_next_ = false;
  int skipping_ = 0;  // depth inside a skipped value
};

// Writes one field at four-space indent; only the last drops the trailing comma, so the object
// stays valid JSON.
void append_field(std::string& out, std::string_view name, const std::string& value, bool last) {
  out += "    \"";
  out += name;
  out += "\": ";
  out += value;
  out += last ? "\n" : ",\n";
}

std::string boolean_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<WindowStateCache> read_window_state_file(std::string_view text) {
  // The reader would step over a byte-order mark; a JSON text has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  StateFileReader reader;
  // With strict set, anything but white space after the value is a failure; comments are not
  // allowed.
  const bool parsed = json::sax_parse(text, &reader, json::input_format_t::json, true, false);
  if (!parsed || !reader.complete()) return std::nullopt;
  return std::move(reader.cache);
}

std::string write_window_state_file(const WindowStateCache& cache) {
  if (cache.empty()) return "{}";
  std::string out = "{\n";
  std::size_t left = cache.size();
  for (const auto& [label, state] : cache) {
    out += "  ";
    // The label is quoted by the JSON library; replace turns invalid UTF-8 into replacement
    // characters instead of throwing.
    out += json(label).dump(-1, ' ', false, json::error_handler_t::replace);
    out += ": {\n";
    append_field(out, "width", std::to_string(state.width), false);
    append_field(out, "height", std::to_string(state.height), false);
    append_field(out, "x", std::to_string(state.x), false);
    append_field(out, "y", std::to_string(state.y), false);
    append_field(out, "prev_x", std::to_string(state.prev_x), false);
    append_field(out, "prev_y", std::to_string(state.prev_y), false);
    append_field(out, "maximized", boolean_text(state.maximized), false);
    append_field(out, "visible", boolean_text(state.visible), false);
    append_field(out, "decorated", boolean_text(state.decorated), false);
    append_field(out, "fullscreen", boolean_text(state.fullscreen), true);
    // left counts the entries still to print, so only the final one closes without a comma.
    out += --left > 0 ? "  },\n" : "  }\n";
  }
  out += "}";
  return out;
}

// Tests the four corners, the far one at x+width, y+height: a 100×100 window at 1900,-50 against a
// monitor at 0,0 of 1920×1080 has only the corner 1900,50 inside, which is enough.
bool overlaps_a_monitor(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                        std::span<const Rect> monitors) {
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {
      {{x, y}, {x + width, y}, {x, y + height}, {x + width, y + height}}};
  for (const Rect& monitor : monitors) {
    for (const auto& [cx, cy] : corners) {
      if (monitor.x <= cx && cx < monitor.x + monitor.width && monitor.y <= cy &&
          cy < monitor.y + monitor.height) {
        return true;
      }
    }
  }
  return false;
}

std::uint32_t flags_for_display(std::uint32_t flags, bool global_positions) {
  // Only the position bit is cleared: flags 63 on a display without global positions become 61.
  return global_positions ? flags : flags & ~std::uint32_t{STATE_POSITION};
}

// Properties whose flag is clear keep WindowState's defaults; prev_x and prev_y start at 0, and
// visible is never taken from the window.
WindowState fresh_state(const WindowSnapshot& window, std::uint32_t flags) {
  WindowState state;
  if ((flags & STATE_SIZE) != 0) {
    state.width = window.width;
    state.height = window.height;
  }
  if ((flags & STATE_POSITION) != 0) {
    state.x = window.x;
    state.y = window.y;
  }
  if ((flags & STATE_MAXIMIZED) != 0) state.maximized = window.maximized;
  if ((flags & STATE_DECORATED) != 0) state.decorated = window.decorated;
  if ((flags & STATE_FULLSCREEN) != 0) state.fullscreen = window.fullscreen;
  return state;
}

std::optional<std::pair<std::int32_t, std::int32_t>> restore_position(const WindowState& state,
                                                                      std::span<const Rect> monitors) {
  // No place was ever recorded (the state was made where the display gives none, as under
  // Wayland): the window stays where the window shell puts it, not in the corner at 0, 0.
  if (state.x == 0 && state.y == 0 && state.prev_x == 0 && state.prev_y == 0) return std::nullopt;
  // For a maximized window prev_x/prev_y hold the place before maximizing: a window at 100,200
  // that is maximized and reports a move to 0,0 leaves prev 100,200 and x,y 0,0, so the restore
  // returns 100,200.
  const std::int32_t x = state.maximized ? state.prev_x : state.x;
  const std::int32_t y = state.maximized ? state.prev_y : state.y;
  if (!overlaps_a_monitor(x, y, state.width, state.height, monitors)) return std::nullopt;
  return std::make_pair(x, y);
}

void record_resized(WindowState& state, std::uint32_t width, std::uint32_t height, bool maximized,
                    bool minimized) {
  // Sizes reported while maximized or minimized are not the user's size and are dropped, leaving
  // the last normal one.
  if (maximized || minimized) return;
  state.width = width;
  state.height = height;
}

void record_moved(WindowState& state, std::int32_t x, std::int32_t y, bool minimized, std::uint32_t flags) {
  if ((flags & STATE_POSITION) == 0) return;
  // A report of the place already recorded is no move: taking it would overwrite the place
  // before the last real move (a maximized window restored at its maximized place reports it).
  if (minimized || (x == state.x && y == state.y)) return;
  state.prev_x = state.x;
  state.prev_y = state.y;
  state.x = x;
  state.y = y;
}

void update_state(WindowState& state, const WindowSnapshot& window, std::uint32_t flags) {
  // Decoration is taken even from a hidden window; the other flags and the geometry are not.
  if ((flags & STATE_DECORATED) != 0) state.decorated = window.decorated;
  if (window.hidden) return;
  if ((flags & STATE_MAXIMIZED) != 0) state.maximized = window.maximized;
  if ((flags & STATE_FULLSCREEN) != 0) state.fullscreen = window.fullscreen;
  if (window.maximized || window.minimized) return;
  if ((flags & STATE_SIZE) != 0 && window.width > 0 && window.height > 0) {
    state.width = window.width;
    state.height = window.height;
  }
  if ((flags & STATE_POSITION) != 0) {
    state.x = window.x;
    state.y = window.y;
  }
}

}  // namespace dulvo::desktop
