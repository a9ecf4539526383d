// The window-state facility: each window's size, place and state kept in a cache, loaded from a
// file in the application configuration directory when the application is built, restored when
// a window is created, recorded as the window changes and written back at the Exit event.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/logic/window_state.h"
#include "window_shell/app.h"

namespace dulvo::desktop {

struct WindowStateSettings {
  std::string file_name;            // in the application configuration directory
  std::uint32_t save_flags = 0;     // WindowStateFlags
  std::uint32_t restore_flags = 0;  // WindowStateFlags
};

window_shell::Facility window_state_facility(WindowStateSettings settings);

}  // namespace dulvo::desktop
