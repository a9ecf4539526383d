#include "shell/logic/config_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "shell/logic/text.h"

namespace dulvo::shell {
namespace fs = std::filesystem;
namespace {

constexpr mode_t FILE_MODE = 0666;  // before the umask

Error errno_error(std::string_view what, const fs::path& path) {
  return make_error(fmt::format("{} {}: {}", what, path.string(), std::strerror(errno)));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A name no other writer picks: random bytes from the kernel, or time and pid when unavailable.
std::string temp_suffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return fmt::format("{:016x}", bits);
}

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
  const bool written = write_all(fd, "1");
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

Status write_file_atomic(const fs::path& path, std::string_view text) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), temp_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE);
    if (fd < 0 && errno != EEXIST) return errno_error("cannot create", temp);
  }
  if (fd < 0) return errno_error("cannot create", temp);
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    Error error = errno_error("cannot write", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  }
  if (::close(fd) != 0) {
    Error error = errno_error("cannot write", temp);
    ::unlink(temp.c_str());
    return error;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error error = errno_error("cannot replace", path);
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself reaches the disk with the directory; losing that is no worse than an
  // old page, so a failure here is not reported.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok{};
}

Status save_last_page(const std::optional<fs::path>& config_dir, std::string_view url_text) {
  const auto path = config_file_path(config_dir, LAST_PAGE_FILE);
  if (!path) return make_error("no configuration directory");
  std::error_code ignored;  // a failure shows in the write that follows
  fs::create_directories(path->parent_path(), ignored);
  return write_file_atomic(*path, url_text);
}

}  // namespace dulvo::shell
