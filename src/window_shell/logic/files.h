// Writing a file of the application's own so that a crash never leaves it half written.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace dulvo::platform {

// Replaces the file's whole content with `text`: a unique temporary file beside it (0666 before
// the umask), written in full, synced and renamed over the target. The old content stays until
// the rename, so readers see the old file or the new one, never a part.
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

// Writes all of `data` to `fd`, again after interrupted or short writes; false on an error.
bool write_all(int fd, std::string_view data);

}  // namespace dulvo::platform
