// The handler entry's file step on a private folder: what is read, what is replaced, and that a
// planted FIFO, device or oversized file never stalls it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/deep_link.h"
#include "desktop/logic/handler_entry.h"
#include "window_shell/logic/files.h"

namespace dulvo::desktop {
namespace {
namespace fs = std::filesystem;

const std::string EXEC = handler_exec_value("/opt/dulvo/dulvo-studio");
const std::string MIME = scheme_mime_type("dulvostudio");
const std::string NAME = "dulvo-studio-handler.desktop";

class HandlerEntryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dulvo-handler-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path entry() const { return dir_ / NAME; }
  Status write() const { return write_handler_entry(entry(), "Dulvo Studio", NAME, EXEC, MIME); }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

// Whatever is not a small regular file counts as unreadable: a new entry replaces it whole, and
// nothing it pointed at is touched.
TEST_F(HandlerEntryFile, WhatIsNotASmallRegularFileIsReplacedByANewEntry) {
  const std::string fresh = new_handler_entry("Dulvo Studio", NAME, EXEC, MIME);
  const fs::path kept = dir_ / "kept";
  std::ofstream(kept) << "[Desktop Entry]\nExec=other\n";
  struct Case {
    const char* name;
    void (*plant)(const fs::path& entry, const fs::path& dir);
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}},
      {"fifo", [](const fs::path& e, const fs::path&) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& e, const fs::path&) { fs::create_symlink("/dev/zero", e); }},
      {"dangling link", [](const fs::path& e, const fs::path& d) { fs::create_symlink(d / "nowhere", e); }},
      {"over the limit",
       [](const fs::path& e, const fs::path&) {
         // A valid entry, padded with a comment one byte past what is read.
         std::string text = "[Desktop Entry]\nType=Application\n#";
         text += std::string(window_shell::SMALL_FILE_LIMIT + 1 - text.size() - 1, 'x') + "\n";
         std::ofstream(e, std::ios::binary) << text;
       }},
      {"huge sparse file",
       [](const fs::path& e, const fs::path&) {
         std::ofstream(e) << "[Desktop Entry]\n";
         fs::resize_file(e, std::uintmax_t{512} << 20);
       }},
      {"not a key file",
       [](const fs::path& e, const fs::path&) { std::ofstream(e) << "not a key file\n\xff"; }},
  };
  for (const Case& c : cases) {
    fs::remove(entry());
    c.plant(entry(), dir_);
    ASSERT_TRUE(write().ok()) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry()))) << c.name;
    EXPECT_EQ(read(entry()), fresh) << c.name;
    EXPECT_EQ(entries(), 2u) << c.name;  // the entry and `kept`: no temporary file left
  }
  EXPECT_EQ(read(kept), "[Desktop Entry]\nExec=other\n");
}

// A readable entry is updated and replaced whole; one already right, even at exactly the limit, is
// read and left as it is.
TEST_F(HandlerEntryFile, AReadableEntryIsUpdatedOrLeftAlone) {
  const auto has = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };
  std::ofstream(entry()) << "[Desktop Entry]\nName=Mine\nMimeType=text/plain;\nExec=old\n";
  ASSERT_TRUE(write().ok());
  const std::string updated = read(entry());
  EXPECT_TRUE(has(updated, "Name=Mine\n")) << updated;
  EXPECT_TRUE(has(updated, "MimeType=" + MIME + ";text/plain;\n")) << updated;
  EXPECT_TRUE(has(updated, "Exec=" + escape_entry_string(EXEC) + "\n")) << updated;
  EXPECT_EQ(entries(), 1u);  // no temporary file left

  std::string right =
      "[Desktop Entry]\nName=Mine\nMimeType=" + MIME + ";\nExec=" + escape_entry_string(EXEC) + "\n#";
  right += std::string(window_shell::SMALL_FILE_LIMIT - right.size() - 1, 'x') + "\n";
  ASSERT_EQ(right.size(), window_shell::SMALL_FILE_LIMIT);
  std::ofstream(entry(), std::ios::binary | std::ios::trunc) << right;
  struct stat before {};
  ASSERT_EQ(::stat(entry().c_str(), &before), 0);
  ASSERT_TRUE(write().ok());
  struct stat after {};
  ASSERT_EQ(::stat(entry().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(read(entry()) == right);  // not printed: 64 KiB

  // A link to the user's own entry: read through, the update written at the name, the target kept.
  const fs::path mine = dir_ / "mine.desktop";
  std::ofstream(mine) << "[Desktop Entry]\nName=Linked\n";
  fs::remove(entry());
  fs::create_symlink(mine, entry());
  ASSERT_TRUE(write().ok());
  EXPECT_FALSE(fs::is_symlink(entry()));
  EXPECT_NE(read(entry()).find("Name=Linked\n"), std::string::npos);
  EXPECT_EQ(read(mine), "[Desktop Entry]\nName=Linked\n");
}

}  // namespace
}  // namespace dulvo::desktop
