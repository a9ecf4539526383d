// Storing and installing a verified package. An application image is put in place by one rename
// from a private directory beside it, after the new image is complete and flushed, so the image
// path always holds a whole image; deb and rpm packages go to the system package tool under
// pkexec, as a sealed memory file on its standard input that no process can change once verified.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "update/updater.h"
#include "window_shell/logic/files.h"
#include "window_shell/termination.h"

namespace dulvo::update {
namespace {

namespace fs = std::filesystem;

// The private directories beside an image are named after it: "." + its name + this + 6 characters;
// those of deb and rpm packages in the temporary folder are this + 6 characters.
constexpr std::string_view BESIDE_IMAGE = ".update-";
constexpr std::string_view IN_TEMP = "dulvo-update-";
constexpr std::size_t UNIQUE_PART = 6;  // what mkdtemp puts in place of XXXXXX

// Every private directory holds this file, locked (flock) by the process that made the directory
// for as long as the directory exists: the clean-up at another process's start removes only
// directories whose lock it can take, so never one that a running instance still holds.
constexpr const char* LOCK_FILE = "lock";

// How deep the clean-up goes into a leftover; the program itself makes no subdirectories.
constexpr int LEFTOVER_DEPTH = 4;

std::string errno_text() { return std::strerror(errno); }

// The image file to replace: the file `APPIMAGE` names, or the one its symbolic links lead to,
// which is replaced so that the links stay.
Result<fs::path> image_file() {
  const char* env = std::getenv("APPIMAGE");
  if (env == nullptr || *env != '/') return make_error("APPIMAGE names no image file");
  std::error_code ec;
  fs::path real = fs::canonical(env, ec);
  if (ec) return make_error("the image file cannot be found: " + ec.message());
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return make_error("the image file is not a file");
  return real;
}

fs::path temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp == '/' ? fs::path(tmp) : fs::path("/tmp");
}

// Takes the lock of the new directory `dir`: the descriptor that holds it, or -1 where the file
// system has no locks (the directory is then used unlocked, and no clean-up can take it either).
// An error when the clean-up of another process took the directory away meanwhile.
Result<int> hold_new_directory(const fs::path& dir) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return make_error("cannot open the private directory: " + errno_text());
  int lock_fd = ::openat(dir_fd, LOCK_FILE, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool held = lock_fd >= 0;
  if (held && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    held = errno != EWOULDBLOCK;
    if (held) {
      ::close(lock_fd);
      lock_fd = -1;
    }
  }
  // A directory that a clean-up removed before the lock was taken has no links left.
  struct stat dir_st {};
  held = held && ::fstat(dir_fd, &dir_st) == 0 && dir_st.st_nlink > 0;
  ::close(dir_fd);
  if (!held) {
    if (lock_fd >= 0) ::close(lock_fd);
    return make_error("the private directory was taken away while it was made");
  }
  return lock_fd;
}

Result<StoredPackage> make_private_directory(const fs::path& pattern_path) {
  std::string pattern = pattern_path.string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return make_error("cannot make a private directory: " + errno_text());
  auto lock = hold_new_directory(pattern);
  if (!lock) return Error{lock.error()};
  return StoredPackage(fs::path(pattern), *lock);
}

bool is_private_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + UNIQUE_PART || name.substr(0, prefix.size()) != prefix) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The names in the directory `fd` (a descriptor of its own is read, `fd` stays open).
std::vector<std::string> entries_of(int fd) {
  std::vector<std::string> names;
  const int own = ::dup(fd);
  if (own < 0) return names;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes what the directory `fd` holds, relative to it and without following a link (a link is
// removed, not what it leads to).
void empty_directory(int fd, int depth) {
  for (const std::string& name : entries_of(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth == 0) continue;
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      empty_directory(sub, depth - 1);
      ::close(sub);
      (void)::unlinkat(fd, name.c_str(), AT_REMOVEDIR);  // what stays is tried at the next start
    } else {
      (void)::unlinkat(fd, name.c_str(), 0);
    }
  }
}

// Removes the leftovers named `prefix` + 6 characters in the folder `folder`: only real
// directories (no link is followed) of this user whose lock no running process holds.
void remove_leftovers_in(const fs::path& folder, std::string_view prefix) {
  const int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  for (const std::string& name : entries_of(parent)) {
    if (!is_private_name(name, prefix)) continue;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // a link, a file, or not ours to open
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    // A leftover of a process that died before it made its lock file gets one now.
    const int lock = ::openat(fd, LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      empty_directory(fd, LEFTOVER_DEPTH);
      (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);  // what stays is tried at the next start
    }
    if (lock >= 0) ::close(lock);
    ::close(fd);
  }
  ::close(parent);
}

// The first bytes of a stored package, enough to tell its kind.
PackageBytes classify_fd(int fd) {
  std::array<std::uint8_t, 128> head{};
  ssize_t n = 0;
  do {
    n = ::pread(fd, head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return PackageBytes::Unknown;
  return classify_package({head.data(), static_cast<std::size_t>(n)});
}

Status flush_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open " + dir.string() + ": " + errno_text());
  const bool ok = ::fsync(fd) == 0;
  const std::string why = ok ? "" : errno_text();
  ::close(fd);
  if (!ok) return make_error("cannot flush " + dir.string() + ": " + why);
  return Ok{};
}

// Unpacks the first entry of the gzip tar archive `archive_file` whose name ends in ".AppImage"
// into the new file `target`.
Status unpack_image(const fs::path& archive_file, const fs::path& target, mode_t mode) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  Status result = make_error("the archive holds no .AppImage entry");
  if (archive_read_open_filename(a, archive_file.c_str(), 1 << 20) != ARCHIVE_OK) {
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

Status install_image(const StoredPackage& package) {
  auto image = image_file();
  if (!image) return Error{image.error()};
  struct stat st {};
  struct stat dir_st {};
  if (::stat(image->c_str(), &st) != 0) return make_error("the image file cannot be read");
  if (::stat(package.directory().c_str(), &dir_st) != 0 || dir_st.st_dev != st.st_dev)
    return make_error("the package is not stored on the image's file system");
  const mode_t mode = st.st_mode & 07777;

  const int fd = ::open(package.file().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return make_error("the stored package cannot be opened");
  const PackageBytes kind = classify_fd(fd);
  fs::path new_image;
  Status ready = Ok{};
  if (kind == PackageBytes::Elf) {
    // The stored file becomes the image: it only needs the old image's permissions and a flush.
    new_image = package.file();
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
      ready = make_error("cannot prepare the image: " + errno_text());
  } else if (kind == PackageBytes::Gzip) {
    new_image = package.directory() / "image";
    ready = unpack_image(package.file(), new_image, mode);
  } else {
    ready = make_error("the package is neither an image nor a gzip archive");
  }
  ::close(fd);
  if (!ready) return ready;
  // The one step that changes the image path: before it the old image, after it the new one.
  if (::rename(new_image.c_str(), image->c_str()) != 0)
    return make_error("cannot put the new image in place: " + errno_text());
  // From here on the new image is in place and the installation has succeeded; a folder that
  // cannot be flushed leaves the rename to the file system's own write-back.
  if (Status flushed = flush_directory(image->parent_path()); !flushed)
    std::fprintf(stderr, "the new image is in place, but its folder was not flushed: %s\n",
                 flushed.error().c_str());
  return Ok{};
}

// Copies the stored package into a memory file and seals it: from then on nobody, this program
// included, can change its bytes.
Result<int> sealed_copy(const StoredPackage& package) {
  const int in = ::open(package.file().c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return make_error("the stored package cannot be opened");
  const int fd = ::memfd_create("dulvo-update-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    ::close(in);
    return make_error("cannot make a memory file: " + errno_text());
  }
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!window_shell::write_all(fd, std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                                      static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (!ok || ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return make_error("cannot seal the package");
  }
  return fd;
}

// Runs `pkexec <tool> <flag> /proc/self/fd/0` with the sealed package as its standard input (pkexec
// closes every other descriptor), after verifying those very bytes; waits for it.
Status install_with_tool(const AvailableUpdate& update, const StoredPackage& package, PackageBytes expected,
                         const char* tool, const char* flag) {
  auto sealed = sealed_copy(package);
  if (!sealed) return Error{sealed.error()};
  const int fd = *sealed;
  if (classify_fd(fd) != expected) {
    ::close(fd);
    return make_error(std::string("the package is not what ") + tool + " installs");
  }
  if (Status verified = verify_update_fd(update, fd); !verified) {
    ::close(fd);
    return verified;
  }
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_take_stdin_fd(launcher, fd);
  const char* argv[] = {"pkexec", tool, flag, "/proc/self/fd/0", nullptr};
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);  // closes our copy of the package
  if (child == nullptr) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error("cannot run pkexec: " + message);
  }
  const bool ok = g_subprocess_wait_check(child, nullptr, nullptr);
  g_object_unref(child);
  if (!ok) return make_error(std::string(tool) + " failed");
  return Ok{};
}

}  // namespace

StoredPackage& StoredPackage::operator=(StoredPackage&& other) noexcept {
  if (this != &other) {
    StoredPackage dropped(std::move(*this));
    directory_ = std::exchange(other.directory_, {});
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

StoredPackage::~StoredPackage() {
  if (!directory_.empty()) {
    std::error_code ec;
    fs::remove_all(directory_, ec);  // a directory that cannot go is removed at the next start
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);  // released only once the directory is gone
}

Result<StoredPackage> new_stored_package(const UpdaterSettings& settings) {
  if (settings.package_kind == PackageKind::AppImage) {
    auto image = image_file();
    if (!image) return Error{image.error()};
    return make_private_directory(image->parent_path() /
                                  ("." + image->filename().string() + std::string(BESIDE_IMAGE) + "XXXXXX"));
  }
  return make_private_directory(temp_folder() / (std::string(IN_TEMP) + "XXXXXX"));
}

Status can_install(const UpdaterSettings& settings) {
  switch (settings.package_kind) {
    case PackageKind::AppImage: {
      auto image = image_file();
      if (!image) return Error{image.error()};
      return Ok{};
    }
    case PackageKind::Deb:
    case PackageKind::Rpm: {
      gchar* pkexec = g_find_program_in_path("pkexec");
      const bool found = pkexec != nullptr;
      g_free(pkexec);
      if (!found) return make_error("pkexec is not installed");
      return Ok{};
    }
    case PackageKind::Other:
      break;
  }
  return make_error("this program's package kind cannot be updated");
}

void remove_install_leftovers(const UpdaterSettings& settings) {
  // Every kind: what deb and rpm downloads left in the temporary folder.
  remove_leftovers_in(temp_folder(), IN_TEMP);
  if (settings.package_kind != PackageKind::AppImage) return;
  auto image = image_file();
  if (!image) return;
  remove_leftovers_in(image->parent_path(), "." + image->filename().string() + std::string(BESIDE_IMAGE));
}

Status install_update(const AvailableUpdate& update, const StoredPackage& package) {
  switch (update.settings->package_kind) {
    case PackageKind::AppImage: {
      // The program's own bounded writing of the new image is not cut by a termination signal.
      const window_shell::EndHold writing;
      return install_image(package);
    }
    case PackageKind::Deb:
      return install_with_tool(update, package, PackageBytes::Deb, "dpkg", "-i");
    case PackageKind::Rpm:
      return install_with_tool(update, package, PackageBytes::Rpm, "rpm", "-U");
    case PackageKind::Other:
      break;
  }
  return make_error("this program's package kind cannot be updated");
}

}  // namespace dulvo::update
