#include "shell/logic/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/logic/text.h"

namespace dulvo::shell {
namespace fs = std::filesystem;
namespace {

constexpr mode_t FILE_MODE = 0666;  // before the umask

}  // namespace

std::optional<fs::path> config_file_path(const std::optional<fs::path>& config_dir, std::string_view name) {
  if (!config_dir) return std::nullopt;
  return *config_dir / name;
}

bool mark_once(const std::optional<fs::path>& config_dir, std::string_view name) {
  const auto path = config_file_path(config_dir, name);
  if (!path) return false;
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) return false;  // a file with any content, or a directory
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
  if (fd < 0) return false;
  const bool written = platform::write_all(fd, "1");
  return ::close(fd) == 0 && written;
}

std::optional<std::string> read_last_page(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);  // a directory lands here (EISDIR)
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(content)) return std::nullopt;
  return std::string(trim_unicode_whitespace(content));
}

Status save_last_page(const std::optional<fs::path>& config_dir, std::string_view url_text) {
  const auto path = config_file_path(config_dir, LAST_PAGE_FILE);
  if (!path) return make_error("no configuration directory");
  std::error_code ignored;  // a failure shows in the write that follows
  fs::create_directories(path->parent_path(), ignored);
  return write_file_atomic(*path, url_text);
}

}  // namespace dulvo::shell
