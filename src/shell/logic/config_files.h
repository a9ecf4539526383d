// The small plain files the program keeps in its configuration directory: markers that record
// that something happened once, and the last remembered page. The directory itself is resolved
// by the window shell and passed in; absent means it could not be resolved.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "window_shell/logic/files.h"

namespace dulvo::shell {

inline constexpr std::string_view LAST_PAGE_FILE = "last-page.txt";
inline constexpr std::string_view TRAY_HINT_MARKER = "tray-hint";
inline constexpr std::string_view AUTOSTART_MARKER = "autostart-set";

// The most bytes of "last-page.txt" that a start reads back. The file holds the address alone, so
// this is also the longest address `remember_page` keeps: one more byte would be saved and then
// read as a damaged file.
inline constexpr std::size_t LAST_PAGE_LIMIT = window_shell::SMALL_FILE_LIMIT;

// The named file in the configuration directory; nothing without a directory. Touches nothing.
std::optional<std::filesystem::path> config_file_path(const std::optional<std::filesystem::path>& config_dir,
                                                      std::string_view name);

// True exactly when the marker did not exist (nothing at its path, not even a directory) and
// this call wrote it: parents created (0777 before umask), content "1" (0666 before umask).
bool mark_once(const std::optional<std::filesystem::path>& config_dir, std::string_view name);

// The remembered page: nothing when the file is missing, unreadable, not a regular file of at most
// LAST_PAGE_LIMIT bytes or not UTF-8; otherwise its text without leading and trailing White_Space,
// which may be empty.
std::optional<std::string> read_last_page(const std::filesystem::path& path);

// The window shell's atomic replacement of a file (no newline added): a crash leaves either the
// old or the new content.
using window_shell::write_file_atomic;

// The file steps of `remember_page`: the path of "last-page.txt", its parents (0777 before
// umask), then the atomic write. Fails without a directory.
Status save_last_page(const std::optional<std::filesystem::path>& config_dir, std::string_view url_text);

}  // namespace dulvo::shell
