// Downloads of the window shell: the user's Downloads folder as the desktop names it. The web
// context's download signals reach the download hooks of windows (web_hooks.h) through it.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace dulvo::window_shell {

// The XDG user directory DOWNLOAD ($XDG_CONFIG_HOME/user-dirs.dirs, read once per process by
// GLib); an error when the desktop names none. The folder is not created.
Result<std::filesystem::path> downloads_directory();

}  // namespace dulvo::window_shell
