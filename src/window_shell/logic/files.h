// The application's own small files: written so that a crash never leaves one half written and a
// link planted at its name is replaced, not written through; read back only when they are plain,
// small files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dulvo::window_shell {

// Replaces the file's whole content with `text`: a unique temporary file beside it (0666 before
// the umask), written in full, synced and renamed over the target. The old content stays until
// the rename, so readers see the old file or the new one, never a part.
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

// Far above any file the program writes for itself, and small enough to read whole at start.
inline constexpr std::size_t SMALL_FILE_LIMIT = 64 * 1024;

// The whole content of one of the program's own files, read back at start: opened without
// blocking (a FIFO there never stalls the start) and read only when it is a regular file of at most
// `limit` bytes. A FIFO, a device, a directory or a larger file is an error, as a missing one is.
Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit = SMALL_FILE_LIMIT);

// Creates the file with `text` only when nothing stands at its name, not even a link (which is
// not followed). The error text says "exists" when something does.
Status create_file_exclusive(const std::filesystem::path& path, std::string_view text);

// Writes all of `data` to `fd`, again after interrupted or short writes; false on an error.
bool write_all(int fd, std::string_view data);

// Writes `message` and a line feed to standard error with write(2) (nothing buffered is lost, no
// stdio lock is taken) and ends the process at once with status 1 (`_exit`).
[[noreturn]] void stop_process(std::string_view message);

}  // namespace dulvo::window_shell
