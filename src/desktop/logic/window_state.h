// The window-state file (".window-state.json"): each window's geometry by label, its reader and
// its writer, and the rules that decide what is restored and what is recorded. No GTK: the
// facility (desktop/window_state.cpp) asks the window and hands the answers in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dulvo::desktop {

// Which properties are saved and restored.
enum WindowStateFlags : std::uint32_t {
  STATE_SIZE = 1,
  STATE_POSITION = 2,
  STATE_MAXIMIZED = 4,
  STATE_VISIBLE = 8,
  STATE_DECORATED = 16,
  STATE_FULLSCREEN = 32,
};

// The flags for a window on this display: without global positions (Wayland gives a client none)
// the position is neither recorded, saved nor applied, so the place saved on another display
// stays in the file.
std::uint32_t flags_for_display(std::uint32_t flags, bool global_positions);

// Physical pixels; the position is the outer (frame) position.
struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
  // Equal to the default: counts as nothing stored.
  bool is_default() const { return *this == WindowState{}; }
};

using WindowStateCache = std::map<std::string, WindowState, std::less<>>;

// The whole file: an object of window labels, each a state object with exactly the ten fields in
// any order (other keys skipped, a missing or repeated field rejects the file) or an array of the
// ten in table order. Only white space may follow. Nothing when anything is wrong.
std::optional<WindowStateCache> read_window_state_file(std::string_view text);

// The file's text: two-space indentation, fields in table order, no newline at the end; an empty
// cache is "{}".
std::string write_window_state_file(const WindowStateCache& cache);

struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Whether a window of this size at this point has at least one corner inside a monitor
// (left and top edges inside, right and bottom edges outside).
bool overlaps_a_monitor(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                        std::span<const Rect> monitors);

// What a window reports when asked.
struct WindowSnapshot {
  std::uint32_t width = 0;  // inner size
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer position
  std::int32_t y = 0;
  bool maximized = false;
  bool minimized = false;
  bool decorated = true;
  bool fullscreen = false;
  // Hidden (closed to the tray, or never shown): its size and place are only what the window
  // shell would give it when shown again, not where the user left it.
  bool hidden = false;
};

// The state a window without a stored one starts with.
WindowState fresh_state(const WindowSnapshot& window, std::uint32_t flags);

// The point a restore moves the window to, or nothing when the stored place lies off every
// monitor or no place was recorded (all of x, y, prev_x, prev_y 0): the window then stays where
// it was put. Maximized windows go back to where they were before maximizing.
std::optional<std::pair<std::int32_t, std::int32_t>> restore_position(const WindowState& state,
                                                                      std::span<const Rect> monitors);

// Recording of window events. A move to the recorded place changes nothing, and without
// STATE_POSITION in `flags` no move is recorded.
void record_resized(WindowState& state, std::uint32_t width, std::uint32_t height, bool maximized,
                    bool minimized);
void record_moved(WindowState& state, std::int32_t x, std::int32_t y, bool minimized, std::uint32_t flags);

// The update rule at a close request and at save: the flags from the window; size (only when
// neither side is 0) and position only while the window is on screen, neither maximized nor
// minimized. A hidden window keeps its recorded maximized and full-screen states too: the window
// manager drops them from a window taken off the screen.
void update_state(WindowState& state, const WindowSnapshot& window, std::uint32_t flags);

}  // namespace dulvo::desktop
