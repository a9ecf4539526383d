// Installing a verified package: an application image replaces the image file (with a backup on
// the same file system that is put back on any failure); deb and rpm packages go to the system
// package tool under pkexec.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "update/updater.h"

namespace dulvo::update {
namespace {

namespace fs = std::filesystem;

std::string errno_text() { return std::strerror(errno); }

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A private directory (mode 0700) on the file system of `file`: the temporary directory when it
// lies there, else the file's own directory.
Result<fs::path> private_dir_beside(const fs::path& file, dev_t device) {
  std::vector<fs::path> candidates;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/') candidates.emplace_back(tmp);
  candidates.emplace_back("/tmp");
  candidates.push_back(file.parent_path());
  for (const auto& dir : candidates) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_dev != device) continue;
    std::string pattern = (dir / ".dulvo-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) return fs::path(pattern);
  }
  return make_error("no private directory can be made on the image's file system");
}

// Writes the whole of `bytes` as a new file `target` with `mode`.
Status write_image(const fs::path& target, std::span<const std::uint8_t> bytes, mode_t mode) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return make_error("cannot create " + target.string() + ": " + errno_text());
  const bool written =
      write_all(fd, bytes.data(), bytes.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const std::string why = errno_text();
  if (::close(fd) != 0 || !written) return make_error("cannot write " + target.string() + ": " + why);
  return Ok{};
}

// Unpacks the first entry of a gzip tar archive whose name ends in ".AppImage" into `target`.
Status unpack_image(const fs::path& target, std::span<const std::uint8_t> bytes, mode_t mode) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  Status result = make_error("the archive holds no .AppImage entry");
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    result = make_error(std::string("not a gzip tar archive: ") + archive_error_string(a));
  } else {
    struct archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      const std::string_view n = name != nullptr ? name : "";
      constexpr std::string_view SUFFIX = ".AppImage";
      if (archive_entry_filetype(entry) != AE_IFREG || n.size() < SUFFIX.size() ||
          n.substr(n.size() - SUFFIX.size()) != SUFFIX) {
        continue;
      }
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0) {
        result = make_error("cannot create " + target.string() + ": " + errno_text());
        break;
      }
      const int data_rc = archive_read_data_into_fd(a, fd);
      const bool ok = data_rc == ARCHIVE_OK && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
      const bool closed = ::close(fd) == 0;
      result = ok && closed ? Status(Ok{})
                            : make_error(std::string("cannot unpack the image: ") +
                                         (data_rc != ARCHIVE_OK ? archive_error_string(a) : "write failed"));
      break;
    }
    if (rc != ARCHIVE_OK && rc != ARCHIVE_EOF) {
      result = make_error(std::string("cannot read the archive: ") + archive_error_string(a));
    }
  }
  archive_read_free(a);
  return result;
}

Status install_image(std::span<const std::uint8_t> bytes) {
  const PackageBytes kind = classify_package(bytes);
  if (kind != PackageBytes::Elf && kind != PackageBytes::Gzip) {
    return make_error("the package is neither an image nor a gzip archive");
  }
  const char* env = std::getenv("APPIMAGE");
  if (env == nullptr || *env == '\0') return make_error("APPIMAGE names no image file");
  const fs::path image(env);
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return make_error("the image file is not a file");
  const mode_t mode = st.st_mode & 07777;

  auto dir = private_dir_beside(image, st.st_dev);
  if (!dir) return Error{dir.error()};
  const fs::path backup = *dir / "backup";
  if (::rename(image.c_str(), backup.c_str()) != 0) {
    const std::string why = errno_text();
    ::rmdir(dir->c_str());
    return make_error("cannot move the image aside: " + why);
  }
  Status written =
      kind == PackageBytes::Elf ? write_image(image, bytes, mode) : unpack_image(image, bytes, mode);
  if (!written) {
    ::unlink(image.c_str());
    if (::rename(backup.c_str(), image.c_str()) == 0) ::rmdir(dir->c_str());
    return written;
  }
  ::unlink(backup.c_str());
  ::rmdir(dir->c_str());
  return Ok{};
}

// Runs `pkexec <tool> <flag> <file>` with the package in a temporary file, and waits for it.
Status install_with_tool(std::span<const std::uint8_t> bytes, const char* tool, const char* flag,
                         const char* suffix) {
  std::string path = (fs::temp_directory_path() / (std::string("dulvo-update-XXXXXX") + suffix)).string();
  const int fd = ::mkstemps(path.data(), static_cast<int>(std::strlen(suffix)));
  if (fd < 0) return make_error("cannot make a temporary file: " + errno_text());
  const bool written = write_all(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return make_error("cannot write the package");
  }
  std::vector<char*> argv = {const_cast<char*>("pkexec"), const_cast<char*>(tool), const_cast<char*>(flag),
                             path.data(), nullptr};
  GError* error = nullptr;
  gint wait_status = 0;
  const gboolean spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                        nullptr, nullptr, &wait_status, &error);
  ::unlink(path.c_str());
  if (!spawned) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return make_error("cannot run pkexec: " + message);
  }
  if (!g_spawn_check_wait_status(wait_status, nullptr)) return make_error(std::string(tool) + " failed");
  return Ok{};
}

}  // namespace

Status install_update(const AvailableUpdate& update, std::span<const std::uint8_t> bytes) {
  switch (update.settings->package_kind) {
    case PackageKind::AppImage:
      return install_image(bytes);
    case PackageKind::Deb:
      if (classify_package(bytes) != PackageBytes::Deb)
        return make_error("the package is not a Debian package");
      return install_with_tool(bytes, "dpkg", "-i", ".deb");
    case PackageKind::Rpm:
      if (classify_package(bytes) != PackageBytes::Rpm)
        return make_error("the package is not an RPM package");
      return install_with_tool(bytes, "rpm", "-U", ".rpm");
    case PackageKind::Other:
      break;
  }
  return make_error("this program's package kind cannot be updated");
}

}  // namespace dulvo::update
