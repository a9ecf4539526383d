/*
 * Reads the process's arguments from /proc/self/cmdline and its executable from /proc/self/exe, so
 * neither needs argv passed down. program_path prefers an $APPIMAGE path over the executable.
 */
#include "window_shell/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace dulvo::window_shell {

std::vector<std::string> process_arguments() {
  // /proc/self/cmdline holds every argument followed by a NUL byte.
  std::string all;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  // Reads until end of file or an error; an error midway keeps the bytes already read.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  std::vector<std::string> args;
  std::size_t start = 0;
  // The loop stops at the final NUL, so no empty trailing argument appears. An empty argument in
  // the middle ("a\0\0b\0") still yields "".
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("cannot find the running executable: " + error.message());
  return path;
}

Result<std::filesystem::path> program_path() {
  const char* image = std::getenv("APPIMAGE");
  // An empty $APPIMAGE counts as unset.
  if (image != nullptr && *image != '\0') return std::filesystem::path(image);
  return executable_path();
}

}  // namespace dulvo::window_shell
