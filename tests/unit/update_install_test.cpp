#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "update/updater.h"

namespace dulvo::update {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

const std::string ELF = std::string(
                            "\x7f"
                            "ELF\x02\x01\x01",
                            7) +
                        std::string(3000, 'n');

// A gzip tar archive of (name, content) regular files, in order.
std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, content] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dulvo-install-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "apps");
    fs::create_directories(root_ / "tmp");
    image_ = root_ / "apps" / "Dulvo_Studio.AppImage";
    write_file(image_, "old image");
    ::chmod(image_.c_str(), 0751);
    saved_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("APPIMAGE", image_.c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    run(std::string(DULVO_MINISIGN) + " -G -f -W -p " + (root_ / "k.pub").string() + " -s " +
        (root_ / "k.key").string() + " >/dev/null 2>&1");
  }
  void TearDown() override {
    unsetenv("APPIMAGE");
    unsetenv("TMPDIR");
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  AvailableUpdate update_of(PackageKind kind) const {
    auto settings = std::make_shared<UpdaterSettings>();
    settings->package_kind = kind;
    settings->pubkey = b64(read_file(root_ / "k.pub"));
    AvailableUpdate u;
    u.version = "0.2.0";
    u.settings = settings;
    return u;
  }
  // The manifest's signature text for `signed_bytes`.
  std::string signature_of(const std::string& signed_bytes) const {
    write_file(root_ / "to-sign", signed_bytes);
    run(std::string(DULVO_MINISIGN) + " -S -s " + (root_ / "k.key").string() + " -m " +
        (root_ / "to-sign").string() + " -x " + (root_ / "to-sign.sig").string() + " >/dev/null 2>&1");
    return b64(read_file(root_ / "to-sign.sig"));
  }
  // Stores `package` as a download would, then installs it; `signed_bytes` are what the signature
  // covers (the package itself unless told).
  Status install(const std::string& package, PackageKind kind = PackageKind::AppImage,
                 const std::string* signed_bytes = nullptr) const {
    AvailableUpdate u = update_of(kind);
    u.signature = signature_of(signed_bytes != nullptr ? *signed_bytes : package);
    auto stored = new_stored_package(*u.settings);
    if (!stored) return Error{stored.error()};
    write_file(stored->file(), package);
    return install_update(u, *stored);
  }
  mode_t image_mode() const {
    struct stat st {};
    ::stat(image_.c_str(), &st);
    return st.st_mode & 07777;
  }
  ino_t image_inode() const {
    struct stat st {};
    ::stat(image_.c_str(), &st);
    return st.st_ino;
  }
  // Anything but the image file in its directory, or anything in TMPDIR.
  bool leftovers() const {
    if (!fs::is_empty(root_ / "tmp")) return true;
    for (const auto& entry : fs::directory_iterator(root_ / "apps")) {
      if (entry.path() != image_) return true;
    }
    return false;
  }

  fs::path root_;
  fs::path image_;
  std::string saved_path_;
};

TEST_F(Install, ImageReplacesTheImageFileWithItsPermissionsAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string package;
    std::string installed;
  } cases[] = {
      {"ELF image", ELF, ELF},
      {"archive", tar_gz({{"README", "x"}, {"sub/New.AppImage", ELF}, {"Other.AppImage", "second"}}), ELF},
      {"archive entry named only .AppImage", tar_gz({{".AppImage", "dot"}}), "dot"},
  };
  for (const auto& c : cases) {
    write_file(image_, "old image");
    ::chmod(image_.c_str(), 0751);
    auto status = install(c.package);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error();
    EXPECT_EQ(read_file(image_), c.installed) << c.name;
    EXPECT_EQ(image_mode(), 0751u) << c.name;
    EXPECT_FALSE(leftovers()) << c.name;
  }
}

TEST_F(Install, ASymlinkedImageReplacesTheFileItLeadsToAndKeepsTheLink) {
  const fs::path link = root_ / "Dulvo.AppImage";
  fs::create_symlink(image_, link);
  setenv("APPIMAGE", link.c_str(), 1);
  auto status = install(ELF);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), image_);
  EXPECT_EQ(read_file(image_), ELF);
  EXPECT_EQ(image_mode(), 0751u);
  EXPECT_FALSE(leftovers());
}

TEST_F(Install, AFailedImageInstallationLeavesTheOldImageUntouched) {
  const std::string archive = tar_gz({{"New.AppImage", ELF + std::string(100000, 'z')}});
  struct Case {
    const char* name;
    std::string package;
  } cases[] = {
      {"archive without an image entry", tar_gz({{"New", ELF}})},
      {"archive cut short", archive.substr(0, archive.size() / 2)},
      {"gzip of no archive", std::string("\x1f\x8b\x08\x00garbage", 11)},
  };
  const ino_t before = image_inode();
  for (const auto& c : cases) {
    EXPECT_FALSE(install(c.package).ok()) << c.name;
    EXPECT_EQ(image_inode(), before) << c.name;
    EXPECT_EQ(read_file(image_), "old image") << c.name;
    EXPECT_EQ(image_mode(), 0751u) << c.name;
    EXPECT_FALSE(leftovers()) << c.name;
  }
}

TEST_F(Install, OtherBytesAreRefusedBeforeAnythingIsTouched) {
  const ino_t before = image_inode();
  for (const std::string& package :
       {std::string("#!/bin/sh\n"), std::string(), std::string("!<arch>\ndebian-binary   ")}) {
    EXPECT_FALSE(install(package).ok());
    EXPECT_EQ(image_inode(), before) << "the image file was not even moved";
    EXPECT_FALSE(leftovers());
  }
  unsetenv("APPIMAGE");
  EXPECT_FALSE(install(ELF).ok()) << "without APPIMAGE there is no image file to replace";
  setenv("APPIMAGE", (root_ / "apps" / "missing.AppImage").c_str(), 1);
  EXPECT_FALSE(install(ELF).ok());
  EXPECT_FALSE(install(ELF, PackageKind::Other).ok());
}

TEST_F(Install, ThePrivateDirectoryIsBesideTheImageAndOnlyItsOwnerCanEnterIt) {
  // A TMPDIR on another file system is never used for an image.
  {
    auto stored = new_stored_package(*update_of(PackageKind::AppImage).settings);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->directory().parent_path(), image_.parent_path());
    struct stat st {};
    ASSERT_EQ(::stat(stored->directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(leftovers()) << "a stored package goes with its directory";
  struct stat image_st {
  }, shm_st{};
  ::stat(image_.c_str(), &image_st);
  if (::stat("/dev/shm", &shm_st) != 0 || shm_st.st_dev == image_st.st_dev)
    GTEST_SKIP() << "no second file system";
  char pattern[] = "/dev/shm/dulvo-install-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("TMPDIR", pattern, 1);
  auto status = install(ELF);
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(image_), ELF);
  EXPECT_TRUE(fs::is_empty(pattern));
  fs::remove_all(pattern);
}

TEST_F(Install, SystemPackagesReachThePackageToolUnderPkexecSealed) {
  // A pkexec on PATH that first tries to change the file it is given, then records its arguments
  // and a copy of what it reads.
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const fs::path log = root_ / "pkexec.args";
  const fs::path copy = root_ / "pkexec.package";
  write_file(bin / "pkexec",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() +
                 "'\nprintf evil 2>/dev/null >\"$3\"\nprintf evil 2>/dev/null >>\"$3\"\n"
                 "dd if=/dev/zero of=\"$3\" bs=1 count=4 conv=notrunc 2>/dev/null\ncat \"$3\" > '" +
                 copy.string() + "'\nexit \"${PKEXEC_STATUS:-0}\"\n");
  ::chmod((bin / "pkexec").c_str(), 0755);
  setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);

  const std::string deb = "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";
  const std::string rpm = std::string("\xed\xab\xee\xdb", 4) + std::string(200, 'r');
  struct Case {
    PackageKind kind;
    std::string package;
    const char* tool;
    const char* flag;
  } cases[] = {{PackageKind::Deb, deb, "dpkg", "-i"}, {PackageKind::Rpm, rpm, "rpm", "-U"}};
  for (const auto& c : cases) {
    auto status = install(c.package, c.kind);
    ASSERT_TRUE(status.ok()) << c.tool << ": " << status.error();
    std::istringstream args(read_file(log));
    std::string tool, flag, file;
    std::getline(args, tool);
    std::getline(args, flag);
    std::getline(args, file);
    EXPECT_EQ(tool, c.tool);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(file, "/proc/self/fd/0");
    EXPECT_EQ(read_file(copy), c.package) << "the package tool reads exactly the verified bytes";
    EXPECT_EQ(read_file(image_), "old image") << "a system package leaves the image alone";
    EXPECT_FALSE(leftovers());
  }
  setenv("PKEXEC_STATUS", "126", 1);
  EXPECT_FALSE(install(deb, PackageKind::Deb).ok()) << "authorisation refused";
  unsetenv("PKEXEC_STATUS");
  fs::remove(log);
  EXPECT_FALSE(install(ELF, PackageKind::Deb).ok()) << "not a Debian package";
  EXPECT_FALSE(install(deb, PackageKind::Rpm).ok()) << "not an RPM package";
  const std::string other = deb + "changed after the download's check";
  EXPECT_FALSE(install(other, PackageKind::Deb, &deb).ok()) << "bytes that do not verify";
  EXPECT_FALSE(fs::exists(log)) << "pkexec is never run for what was refused";
}

TEST_F(Install, OnlyWhatCanBeInstalledHereIsOffered) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  write_file(bin / "pkexec", "#!/bin/sh\n");
  ::chmod((bin / "pkexec").c_str(), 0755);
  const fs::path link = root_ / "link.AppImage";
  fs::create_symlink(image_, link);
  struct Case {
    const char* name;
    PackageKind kind;
    const char* appimage;  // nullptr: unset
    std::string path;
    bool installable;
  } cases[] = {
      {"image", PackageKind::AppImage, image_.c_str(), saved_path_, true},
      {"image through a link", PackageKind::AppImage, link.c_str(), saved_path_, true},
      {"no APPIMAGE", PackageKind::AppImage, nullptr, saved_path_, false},
      {"empty APPIMAGE", PackageKind::AppImage, "", saved_path_, false},
      {"relative APPIMAGE", PackageKind::AppImage, "apps/Dulvo_Studio.AppImage", saved_path_, false},
      {"missing image", PackageKind::AppImage, "/nonexistent/x.AppImage", saved_path_, false},
      {"a directory", PackageKind::AppImage, "/tmp", saved_path_, false},
      {"deb with pkexec", PackageKind::Deb, nullptr, bin.string(), true},
      {"rpm with pkexec", PackageKind::Rpm, nullptr, bin.string(), true},
      {"deb without pkexec", PackageKind::Deb, nullptr, (root_ / "tmp").string(), false},
      {"other kind", PackageKind::Other, image_.c_str(), bin.string(), false},
  };
  for (const auto& c : cases) {
    if (c.appimage != nullptr) {
      setenv("APPIMAGE", c.appimage, 1);
    } else {
      unsetenv("APPIMAGE");
    }
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(can_install(*update_of(c.kind).settings).ok(), c.installable) << c.name;
  }
}

// A user other than root, for what root's rights would hide.
constexpr uid_t OTHER_USER = 65534;

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST_F(Install, AFolderThatCannotBeFlushedAfterTheRenameStillCountsAsInstalled) {
  // A folder its user may write but not read: the rename goes through, the folder cannot be
  // opened for its flush. Root reads any folder, so then a child process runs the installation
  // as another user, who owns the files.
  AvailableUpdate u = update_of(PackageKind::AppImage);
  u.signature = signature_of(ELF);
  auto stored = new_stored_package(*u.settings);
  ASSERT_TRUE(stored.ok()) << stored.error();
  write_file(stored->file(), ELF);
  const fs::path apps = image_.parent_path();
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    for (const fs::path& p : {root_, apps, stored->directory(), stored->file(), image_})
      ASSERT_EQ(::chown(p.c_str(), OTHER_USER, OTHER_USER), 0) << p;
  }
  ASSERT_EQ(::chmod(apps.c_str(), 0300), 0);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(err[1], STDERR_FILENO);
    if (as_root && (::setresgid(OTHER_USER, OTHER_USER, OTHER_USER) != 0 ||
                    ::setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0))
      ::_exit(3);
    ::_exit(install_update(u, *stored).ok() ? 0 : 1);
  }
  ::close(err[1]);
  const std::string logged = read_all(err[0]);
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(apps.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status)) << logged;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the installation reported a failure: " << logged;
  EXPECT_EQ(read_file(image_), ELF);
  EXPECT_EQ(image_mode(), 0751u);
  EXPECT_NE(logged.find("the new image is in place, but its folder was not flushed: cannot open "),
            std::string::npos)
      << logged;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Install, LeftoversOfEarlierRunsOfThisUserAreRemovedAtStart) {
  const fs::path apps = image_.parent_path();
  const fs::path tmp = root_ / "tmp";
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "dir");
  write_file(outside / "file", "not ours to remove");
  write_file(outside / "dir" / "file", "not ours to remove");

  // Removed: what downloads and installations of this user left, for the image beside it and for
  // deb and rpm in the temporary folder, with what they hold; links inside are removed, not followed.
  for (const fs::path& dir :
       {apps / ".Dulvo_Studio.AppImage.update-a1B2c3", apps / ".Dulvo_Studio.AppImage.update-zzzzzz",
        tmp / "dulvo-update-Q9w8e7", tmp / "dulvo-update-deep00"}) {
    fs::create_directories(dir);
    write_file(dir / "package", "partial");
  }
  fs::create_directories(tmp / "dulvo-update-deep00" / "sub" / "sub");
  write_file(tmp / "dulvo-update-deep00" / "sub" / "sub" / "file", "x");
  fs::create_symlink(outside / "file", tmp / "dulvo-update-deep00" / "to-file");
  fs::create_symlink(outside / "dir", tmp / "dulvo-update-deep00" / "to-dir");
  // Removed too: the folder of a process that died during its download, lock and all.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto dying = new_stored_package(*update_of(PackageKind::Deb).settings);
    if (!dying) ::_exit(1);
    write_file(dying->file(), "partial");
    ::_exit(0);  // no destructor runs: the folder stays, its lock goes with the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(names_in(tmp).size(), 3u) << "the dead process left its folder";

  // Kept: what is not exactly ours, links named like ours, and the folders a running process holds.
  fs::create_directories(apps / ".Dulvo_Studio.AppImage.update-toolong7");
  fs::create_directories(apps / ".Other.AppImage.update-a1B2c3");
  write_file(apps / ".Dulvo_Studio.AppImage.update-file00", "a file");
  fs::create_directories(tmp / "dulvo-update-abc");
  fs::create_directories(tmp / "dulvo-update-ab-c.d");
  fs::create_directories(tmp / "other-update-a1B2c3");
  fs::create_directory_symlink(outside, tmp / "dulvo-update-link00");
  fs::create_directory_symlink(outside, apps / ".Dulvo_Studio.AppImage.update-link00");
  std::vector<std::string> kept_tmp = {"dulvo-update-ab-c.d", "dulvo-update-abc", "dulvo-update-link00",
                                       "other-update-a1B2c3"};
  if (::geteuid() == 0) {
    // Another user's folder, which root could remove.
    fs::create_directories(tmp / "dulvo-update-other0");
    write_file(tmp / "dulvo-update-other0" / "package", "theirs");
    ASSERT_EQ(::chown((tmp / "dulvo-update-other0").c_str(), OTHER_USER, OTHER_USER), 0);
    kept_tmp.push_back("dulvo-update-other0");
  }
  auto held_image = new_stored_package(*update_of(PackageKind::AppImage).settings);
  auto held_deb = new_stored_package(*update_of(PackageKind::Deb).settings);
  ASSERT_TRUE(held_image.ok() && held_deb.ok());
  write_file(held_image->file(), "parked");
  write_file(held_deb->file(), "parked");
  kept_tmp.push_back(held_deb->directory().filename().string());
  std::sort(kept_tmp.begin(), kept_tmp.end());
  std::vector<std::string> kept_apps = {".Dulvo_Studio.AppImage.update-file00",
                                        ".Dulvo_Studio.AppImage.update-link00",
                                        ".Dulvo_Studio.AppImage.update-toolong7",
                                        ".Other.AppImage.update-a1B2c3",
                                        "Dulvo_Studio.AppImage",
                                        held_image->directory().filename().string()};
  std::sort(kept_apps.begin(), kept_apps.end());

  remove_install_leftovers(*update_of(PackageKind::AppImage).settings);
  EXPECT_EQ(names_in(apps), kept_apps);
  EXPECT_EQ(names_in(tmp), kept_tmp);
  EXPECT_EQ(read_file(held_image->file()), "parked");
  EXPECT_EQ(read_file(held_deb->file()), "parked");
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"dir", "file"}));
  EXPECT_EQ(names_in(outside / "dir"), (std::vector<std::string>{"file"}));
  if (::geteuid() == 0) {
    EXPECT_EQ(read_file(tmp / "dulvo-update-other0" / "package"), "theirs");
  }

  // A deb or rpm program cleans the temporary folder and leaves the image's folder alone.
  fs::create_directories(tmp / "dulvo-update-R5t6y7");
  fs::create_directories(apps / ".Dulvo_Studio.AppImage.update-b2C3d4");
  remove_install_leftovers(*update_of(PackageKind::Rpm).settings);
  EXPECT_FALSE(fs::exists(tmp / "dulvo-update-R5t6y7"));
  EXPECT_TRUE(fs::exists(apps / ".Dulvo_Studio.AppImage.update-b2C3d4"));
}

}  // namespace
}  // namespace dulvo::update
