#include "window_shell/logic/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace dulvo::window_shell {
namespace fs = std::filesystem;
namespace {

constexpr mode_t FILE_MODE = 0666;  // before the umask

Error errno_error(std::string_view what, const fs::path& path) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// A name no other writer picks: random bytes from the kernel, or time and pid when unavailable.
std::string temp_suffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, bits);
  return text;
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view text) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir / ("." + path.filename().string() + "." + temp_suffix() + ".tmp");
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
  // The rename reaches the disk with the directory; without that sync a crash may still show the
  // old file, which is complete too, so a failure here is not reported.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok{};
}

Result<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK makes opening a FIFO return at once; O_NOCTTY keeps a terminal from becoming ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno_error("cannot open", path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    Error error = errno_error("cannot read", path);
    ::close(fd);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return make_error(path.string() + " is not a regular file");
  }
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    ::close(fd);
    return make_error(path.string() + " is larger than " + std::to_string(limit) + " bytes");
  }
  // The file may grow after the check: one byte more than the limit tells.
  std::string content(limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Error error = errno_error("cannot read", path);
      ::close(fd);
      return error;
    }
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (filled > limit)
    return make_error(path.string() + " is larger than " + std::to_string(limit) + " bytes");
  content.resize(filled);
  return content;
}

Status create_file_exclusive(const fs::path& path, std::string_view text) {
  // O_EXCL fails on any entry at the name, a dangling link included; O_NOFOLLOW says so twice.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
  if (fd < 0) return errno_error(errno == EEXIST ? "exists:" : "cannot create", path);
  const bool written = write_all(fd, text);
  if (::close(fd) != 0 || !written) {
    Error error = errno_error("cannot write", path);
    ::unlink(path.c_str());  // a marker without its content would count as written
    return error;
  }
  return Ok{};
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

void stop_process(std::string_view message) {
  std::string line(message);
  line += '\n';
  (void)write_all(STDERR_FILENO, line);  // nowhere left to report a failure
  _exit(1);
}

}  // namespace dulvo::window_shell
