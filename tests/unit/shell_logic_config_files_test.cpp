#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/logic/config_files.h"
#include "shell/logic/page_commands.h"
#include "url/url.h"

namespace dulvo::shell {
namespace {
namespace fs = std::filesystem;

// A private temporary directory per test, removed afterwards.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dulvo-config-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    mode_t old = ::umask(0);
    ::umask(old);
    umask_bits = old;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
  }

  static std::string read(const fs::path& p) {
    std::string out;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    EXPECT_NE(f, nullptr) << p;
    if (f == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
    return out;
  }
  static void write(const fs::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  std::size_t entries_in(const fs::path& dir) const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  fs::path root;
  mode_t umask_bits = 0;
};

TEST_F(ConfigFiles, ConfigFilePathJoinsOrGivesNothing) {
  EXPECT_EQ(config_file_path(std::nullopt, "last-page.txt"), std::nullopt);
  EXPECT_EQ(config_file_path(root, "last-page.txt"), root / "last-page.txt");
  EXPECT_FALSE(fs::exists(root / "last-page.txt"));  // touches nothing
}

TEST_F(ConfigFiles, MarkOnceWritesOnceAndCreatesParents) {
  const fs::path dir = root / "deeper" / "art.dulvopelke.studio";
  EXPECT_TRUE(mark_once(dir, "autostart-set"));
  EXPECT_EQ(read(dir / "autostart-set"), "1");
  EXPECT_EQ(mode_of(dir / "autostart-set"), 0666 & ~umask_bits);
  EXPECT_EQ(mode_of(dir), 0777 & ~umask_bits);
  EXPECT_FALSE(mark_once(dir, "autostart-set"));
  EXPECT_TRUE(mark_once(dir, "tray-hint"));  // markers are independent
}

TEST_F(ConfigFiles, MarkOnceSeesAnyExistingEntryAsPresent) {
  fs::create_directory(root / "tray-hint");
  EXPECT_FALSE(mark_once(root, "tray-hint"));
  EXPECT_TRUE(fs::is_directory(root / "tray-hint"));
  write(root / "autostart-set", "something else");
  EXPECT_FALSE(mark_once(root, "autostart-set"));
  EXPECT_EQ(read(root / "autostart-set"), "something else");
  write(root / "empty", "");
  EXPECT_FALSE(mark_once(root, "empty"));
}

// A link at a marker's name counts as present and is never followed: nothing appears at its
// target, dangling or not, and an existing target keeps its content.
TEST_F(ConfigFiles, MarkOnceNeverWritesThroughALink) {
  const fs::path outside = root / "outside";
  fs::create_directory(outside);
  fs::create_symlink(outside / "planted", root / "tray-hint");  // dangling
  EXPECT_FALSE(mark_once(root, "tray-hint"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "planted")));
  write(outside / "kept", "the user's file");
  fs::create_symlink(outside / "kept", root / "autostart-set");
  EXPECT_FALSE(mark_once(root, "autostart-set"));
  EXPECT_EQ(read(outside / "kept"), "the user's file");
  EXPECT_TRUE(fs::is_symlink(root / "autostart-set"));
}

TEST_F(ConfigFiles, MarkOnceWithoutAUsableDirectoryIsFalseEveryTime) {
  EXPECT_FALSE(mark_once(std::nullopt, "autostart-set"));
  write(root / "a-file", "x");
  const fs::path impossible = root / "a-file" / "config";  // a parent that is a file
  EXPECT_FALSE(mark_once(impossible, "autostart-set"));
  EXPECT_FALSE(mark_once(impossible, "autostart-set"));
}

TEST_F(ConfigFiles, MarkOnceInAReadOnlyDirectoryRetriesAndFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(mark_once(root, "autostart-set"));
  EXPECT_FALSE(mark_once(root, "autostart-set"));
  fs::permissions(root, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(root / "autostart-set"));
}

// The same outcome that root (and so CI) can see: the directory cannot be made because a file
// stands where it should be.
TEST_F(ConfigFiles, MarkOnceWhereTheDirectoryCannotBeMadeRetriesAndFails) {
  write(root / "blocked", "");
  const fs::path dir = root / "blocked" / "art.dulvopelke.studio";
  EXPECT_FALSE(mark_once(dir, "autostart-set"));
  EXPECT_FALSE(mark_once(dir, "autostart-set"));
  EXPECT_TRUE(fs::is_regular_file(root / "blocked"));
}

TEST_F(ConfigFiles, ReadLastPageTrimsOrGivesNothing) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", "https://studio.dulvopelke.art/p", "https://studio.dulvopelke.art/p"},
      {"padded", "  https://studio.dulvopelke.art/p \n", "https://studio.dulvopelke.art/p"},
      {"crlf", "https://x/\r\n", "https://x/"},
      {"blank", " \t\r\n ", ""},  // present, empty
      {"empty", "", ""},
      {"nbsp", "\xC2\xA0https://x/\xE3\x80\x80", "https://x/"},
      {"bom", "\xEF\xBB\xBFhttps://x/", "\xEF\xBB\xBFhttps://x/"},  // not White_Space: kept
      {"invalid", "https://x/\xFF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    write(root / c.name, c.content);
    EXPECT_EQ(read_last_page(root / c.name), c.expected) << c.name;
  }
  EXPECT_EQ(read_last_page(root / "missing"), std::nullopt);
  fs::create_directory(root / "a-directory");
  EXPECT_EQ(read_last_page(root / "a-directory"), std::nullopt);
}

// What is not a small regular file is a damaged file: read at once, never blocked on, never
// read without bound. A link to a regular file is still read.
TEST_F(ConfigFiles, ReadLastPageReadsOnlySmallRegularFiles) {
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_last_page(root / "fifo"), std::nullopt);
  fs::create_symlink("/dev/zero", root / "zero");
  EXPECT_EQ(read_last_page(root / "zero"), std::nullopt);
  write(root / "at-limit", std::string(window_shell::SMALL_FILE_LIMIT, 'a'));
  EXPECT_EQ(read_last_page(root / "at-limit"), std::string(window_shell::SMALL_FILE_LIMIT, 'a'));
  write(root / "over-limit", std::string(window_shell::SMALL_FILE_LIMIT + 1, 'a'));
  EXPECT_EQ(read_last_page(root / "over-limit"), std::nullopt);
  fs::resize_file(root / "over-limit", std::uintmax_t{512} << 20);  // sparse: costs no disk
  EXPECT_EQ(read_last_page(root / "over-limit"), std::nullopt);
  write(root / "target", "https://x/");
  fs::create_symlink(root / "target", root / "link");
  EXPECT_EQ(read_last_page(root / "link"), "https://x/");
}

TEST_F(ConfigFiles, WriteFileAtomicReplacesTheWholeContent) {
  const fs::path file = root / "last-page.txt";
  ASSERT_TRUE(write_file_atomic(file, "https://studio.dulvopelke.art/a-long-first-address"));
  EXPECT_EQ(mode_of(file), 0666 & ~umask_bits);
  ASSERT_TRUE(write_file_atomic(file, "https://s/b"));
  EXPECT_EQ(read(file), "https://s/b");  // no newline, nothing of the longer old content
  ASSERT_TRUE(write_file_atomic(file, ""));
  EXPECT_EQ(read(file), "");
  EXPECT_EQ(entries_in(root), 1u);  // no temporary file left behind
}

TEST_F(ConfigFiles, WriteFileAtomicReplacesALinkAndLeavesItsTarget) {
  const fs::path outside = root / "outside";
  fs::create_directory(outside);
  write(outside / "kept", "the user's file");
  fs::create_symlink(outside / "kept", root / "page");
  fs::create_symlink(outside / "dangling", root / "other");
  ASSERT_TRUE(write_file_atomic(root / "page", "new"));
  ASSERT_TRUE(write_file_atomic(root / "other", "new"));
  for (const char* name : {"page", "other"}) {
    EXPECT_FALSE(fs::is_symlink(root / name)) << name;
    EXPECT_EQ(read(root / name), "new") << name;
  }
  EXPECT_EQ(read(outside / "kept"), "the user's file");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "dangling")));
}

TEST_F(ConfigFiles, WriteFileAtomicFailureLeavesTheOldFileAndNoTemporary) {
  // Renaming over a non-empty directory fails after the temporary file was written.
  fs::create_directories(root / "target" / "child");
  const auto r = write_file_atomic(root / "target", "text");
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(root / "target" / "child"));
  EXPECT_EQ(entries_in(root), 1u);
  // A missing directory is not created by the write itself.
  EXPECT_FALSE(write_file_atomic(root / "no-such-dir" / "f", "text"));
  EXPECT_FALSE(fs::exists(root / "no-such-dir"));
}

TEST_F(ConfigFiles, SaveLastPageCreatesParentsAndWritesExactly) {
  const fs::path dir = root / "config" / "art.dulvopelke.studio";
  const std::string url = "https://studio.dulvopelke.art/projects/42?tab=files#top";
  ASSERT_TRUE(save_last_page(dir, url));
  EXPECT_EQ(read(dir / "last-page.txt"), url);
  EXPECT_EQ(read_last_page(dir / "last-page.txt"), url);
  EXPECT_FALSE(save_last_page(std::nullopt, url));
}

// What `remember_page` keeps, the next start reads back: the longest address that the file can
// hold is kept and reopened; one byte more is refused and the page remembered before stays, in
// memory and in the file.
TEST_F(ConfigFiles, TheLongestRememberedPageReadsBack) {
  const url::Url home = url::parse("https://studio.dulvopelke.art/").value();
  const fs::path dir = root / "config";
  const std::string before = "https://studio.dulvopelke.art/projects/7";
  const auto address = [](std::size_t length) {
    std::string text = "https://studio.dulvopelke.art/p?q=";
    return text + std::string(length - text.size(), 'a');
  };
  struct Case {
    std::size_t length;
    RememberOutcome outcome;
  };
  for (const Case& c :
       {Case{LAST_PAGE_LIMIT, RememberOutcome::Changed}, Case{LAST_PAGE_LIMIT + 1, RememberOutcome::Ignored},
        Case{100'000, RememberOutcome::Ignored}}) {
    std::optional<std::string> last_page = before;
    ASSERT_TRUE(save_last_page(dir, before));
    const std::string sent = address(c.length);
    ASSERT_EQ(remember_page_update(home, sent, last_page), c.outcome) << c.length;
    if (c.outcome == RememberOutcome::Changed) {
      ASSERT_TRUE(save_last_page(dir, sent));
    }
    const std::string& kept = c.outcome == RememberOutcome::Changed ? sent : before;
    EXPECT_EQ(last_page, kept) << c.length;
    EXPECT_EQ(read_last_page(dir / LAST_PAGE_FILE), kept) << c.length;
    EXPECT_EQ(start_url_result(read_last_page(dir / LAST_PAGE_FILE), home), kept) << c.length;
  }
}

}  // namespace
}  // namespace dulvo::shell
