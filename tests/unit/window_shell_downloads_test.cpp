// downloads_directory over a private configuration directory: what the desktop's user-dirs.dirs
// names, and nothing when it names no Downloads folder.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "window_shell/downloads.h"

namespace dulvo::window_shell {
namespace {

namespace fs = std::filesystem;

// GLib reads $XDG_CONFIG_HOME and $HOME once per process: both are set before anything asks.
class PrivateDirectories : public ::testing::Environment {
 public:
  static fs::path root() { return root_; }

  void SetUp() override {
    char pattern[] = "/tmp/dulvo-downloads-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "config");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

 private:
  static inline fs::path root_;
};

// Writes user-dirs.dirs (or removes it, for nullptr) and has GLib read it again.
void user_dirs(const char* text) {
  const fs::path file = PrivateDirectories::root() / "config" / "user-dirs.dirs";
  if (text == nullptr) {
    fs::remove(file);
  } else {
    std::ofstream(file) << text;
  }
  g_reload_user_special_dirs_cache();
}

// First: once GLib has known a Downloads folder it keeps it when the file later names none.
TEST(DownloadsDirectory, IsAnErrorWhenTheDesktopNamesNone) {
  for (const char* file : {static_cast<const char*>(nullptr), "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""}) {
    SCOPED_TRACE(file == nullptr ? "no user-dirs.dirs" : file);
    user_dirs(file);
    EXPECT_FALSE(downloads_directory().ok());
  }
}

TEST(DownloadsDirectory, IsTheFolderTheDesktopNames) {
  const fs::path home = PrivateDirectories::root() / "home";
  struct Case {
    const char* file;
    fs::path expected;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/shared/downloads\"\n", "/srv/shared/downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    user_dirs(c.file);
    auto dir = downloads_directory();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, c.expected);
    // Naming it does not make it.
    EXPECT_FALSE(fs::exists(*dir));
  }
}

}  // namespace
}  // namespace dulvo::window_shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new dulvo::window_shell::PrivateDirectories);
  return RUN_ALL_TESTS();
}
