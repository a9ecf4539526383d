// Launch at login: the Exec quoting, the entry's lines, where it lives and which program it starts,
// and its three operations on a private home directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "desktop/autostart.h"

namespace dulvo::desktop {
namespace {

TEST(DesktopExecQuote, ReservedCharactersQuoteTheWholeText) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/usr/bin/dulvo-studio", "/usr/bin/dulvo-studio"},
      {"--hidden", "--hidden"},
      {"100%", "100%%"},
      {"%u%%", "%%u%%%%"},
      {"", "\"\""},
      {"/opt/Dulvo Studio/app", "\"/opt/Dulvo Studio/app\""},
      {"/opt/$HOME/app", "\"/opt/\\\\$HOME/app\""},
      {"a\\b", "\"a\\\\\\\\b\""},
      {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},
      {"`id`", "\"\\\\`id\\\\`\""},
      {"tab\there", "\"tab\\there\""},
      {"line\nend", "\"line\\nend\""},
      {"cr\rx", "\"cr\\rx\""},
      {"50% off", "\"50%% off\""},
      {"d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
      {"=,+:@", "=,+:@"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_quote(c.in), c.out) << c.in;
  // Each of the twenty reserved characters alone, and those with no escape of their own unchanged.
  for (char c : std::string_view(" '><~|&;*?#()")) {
    EXPECT_EQ(desktop_exec_quote(std::string(1, c)), "\"" + std::string(1, c) + "\"") << c;
    EXPECT_EQ(desktop_exec_quote(std::string("x") + c + "y"), "\"x" + std::string(1, c) + "y\"") << c;
  }
  EXPECT_EQ(desktop_exec_quote("\t"), "\"\\t\"");
  EXPECT_EQ(desktop_exec_quote("\n"), "\"\\n\"");
  EXPECT_EQ(desktop_exec_quote("\r"), "\"\\r\"");
  EXPECT_EQ(desktop_exec_quote("\""), "\"\\\\\"\"");
  EXPECT_EQ(desktop_exec_quote("$"), "\"\\\\$\"");
  EXPECT_EQ(desktop_exec_quote("`"), "\"\\\\`\"");
  EXPECT_EQ(desktop_exec_quote("\\"), "\"\\\\\\\\\"");
}

TEST(AutostartEntry, TheEightLines) {
  EXPECT_EQ(autostart_entry("Dulvo Studio", "/usr/bin/dulvo-studio", {"--hidden"}),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Dulvo Studio\n"
            "Comment=Dulvo Studio startup script\nExec=/usr/bin/dulvo-studio --hidden\n"
            "StartupNotify=false\nTerminal=false");
  EXPECT_EQ(autostart_entry("Dulvo Studio", "/home/u/My Apps/Dulvo.AppImage", {"--hidden"}),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Dulvo Studio\n"
            "Comment=Dulvo Studio startup script\nExec=\"/home/u/My Apps/Dulvo.AppImage\" --hidden\n"
            "StartupNotify=false\nTerminal=false");
  const std::string two = autostart_entry("X", "/x", {"--a", "b c"});
  EXPECT_NE(two.find("\nExec=/x --a \"b c\"\n"), std::string::npos) << two;
}

TEST(AutostartEntry, LivesInTheHomesConfigWhateverXdgConfigHomeSays) {
  window_shell::Environment env;
  env.xdg_config_home = "/elsewhere/config";
  env.home = "/home/u";
  env.passwd_home = "/home/passwd";
  EXPECT_EQ(autostart_entry_path(env, "Dulvo Studio"), "/home/u/.config/autostart/Dulvo Studio.desktop");
  env.home = std::nullopt;
  EXPECT_EQ(autostart_entry_path(env, "Dulvo Studio"), "/home/passwd/.config/autostart/Dulvo Studio.desktop");
  env.home = "relative";
  EXPECT_EQ(autostart_entry_path(env, "Dulvo Studio"), "/home/passwd/.config/autostart/Dulvo Studio.desktop");
  env.passwd_home = std::nullopt;
  EXPECT_EQ(autostart_entry_path(env, "Dulvo Studio"), std::nullopt);
}

TEST(AutostartProgram, TheImageFileWhenItIsValidUtf8) {
  struct Case {
    std::optional<std::string> appimage;
    const char* path;
  };
  const Case cases[] = {
      {std::nullopt, "/tmp/.mount_x/usr/bin/dulvo-studio"},
      {"/home/u/Dulvo.AppImage", "/home/u/Dulvo.AppImage"},
      {"", "/tmp/.mount_x/usr/bin/dulvo-studio"},
      {"/home/u/D\xFF.AppImage", "/tmp/.mount_x/usr/bin/dulvo-studio"},
      {"/home/u/D\xC3\xA9.AppImage", "/home/u/D\xC3\xA9.AppImage"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(autostart_program_path(c.appimage, "/tmp/.mount_x/usr/bin/dulvo-studio"), c.path);
  }
}

class AutostartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dulvo-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  Autostart make(std::optional<std::string> home) {
    window_shell::Environment env;
    env.home = std::move(home);
    return Autostart("Dulvo Studio", "/opt/dulvo studio", {"--hidden"}, env);
  }
  std::filesystem::path entry() const { return home_ / ".config/autostart/Dulvo Studio.desktop"; }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path home_;
};

TEST_F(AutostartFiles, EnableWritesDisableRemovesIsEnabledFollowsTheFile) {
  const Autostart login = make(home_.string());
  EXPECT_FALSE(login.is_enabled().value());
  ASSERT_TRUE(login.enable().ok());
  EXPECT_TRUE(login.is_enabled().value());
  EXPECT_EQ(read(entry()), autostart_entry("Dulvo Studio", "/opt/dulvo studio", {"--hidden"}));
  ASSERT_TRUE(login.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(login.is_enabled().value());
  // Already gone: still success.
  EXPECT_TRUE(login.disable().ok());
}

TEST_F(AutostartFiles, AnyExistingEntryCountsAndEnableReplacesIt) {
  const Autostart login = make(home_.string());
  std::filesystem::create_directories(entry().parent_path());
  std::ofstream(entry()) << "";
  EXPECT_TRUE(login.is_enabled().value());
  std::ofstream(entry()) << "[Desktop Entry]\nExec=something else entirely, much longer than ours\n"
                         << std::string(500, 'x');
  ASSERT_TRUE(login.enable().ok());
  EXPECT_EQ(read(entry()), autostart_entry("Dulvo Studio", "/opt/dulvo studio", {"--hidden"}));
  // Never opened: a FIFO there counts as an entry without blocking, and is replaced.
  std::filesystem::remove(entry());
  ASSERT_EQ(::mkfifo(entry().c_str(), 0600), 0);
  EXPECT_TRUE(login.is_enabled().value());
  ASSERT_TRUE(login.enable().ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(entry()));
  EXPECT_EQ(read(entry()), autostart_entry("Dulvo Studio", "/opt/dulvo studio", {"--hidden"}));
}

// A link planted at the entry's name is replaced by the entry; its target, existing or not, is
// left as it was.
TEST_F(AutostartFiles, EnableReplacesALinkAndLeavesItsTargetAlone) {
  const Autostart login = make(home_.string());
  std::filesystem::create_directories(entry().parent_path());
  const std::filesystem::path kept = home_ / ".bashrc";
  std::ofstream(kept) << "the user's file";
  const std::filesystem::path elsewhere = home_ / "elsewhere.desktop";
  for (const auto& target : {kept, elsewhere}) {
    std::filesystem::remove(entry());
    std::filesystem::create_symlink(target, entry());
    ASSERT_TRUE(login.enable().ok()) << target;
    EXPECT_FALSE(std::filesystem::is_symlink(entry())) << target;
    EXPECT_EQ(read(entry()), autostart_entry("Dulvo Studio", "/opt/dulvo studio", {"--hidden"}));
  }
  EXPECT_EQ(read(kept), "the user's file");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere)));
  // Only the entry is left in the folder: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(AutostartFiles, WithoutAHomeEveryOperationFails) {
  const Autostart login = make(std::nullopt);
  EXPECT_FALSE(login.is_enabled().ok());
  EXPECT_FALSE(login.enable().ok());
  EXPECT_FALSE(login.disable().ok());
}

TEST_F(AutostartFiles, AnUnwritableConfigurationFailsEnable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  std::filesystem::create_directories(home_ / ".config");
  std::filesystem::permissions(home_ / ".config",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_FALSE(make(home_.string()).enable().ok());
  std::filesystem::permissions(home_ / ".config", std::filesystem::perms::owner_all);
}

TEST_F(AutostartFiles, AnEntryInTheWayAsADirectoryFailsBoth) {
  const Autostart login = make(home_.string());
  std::filesystem::create_directories(entry());
  EXPECT_TRUE(login.is_enabled().value());
  EXPECT_FALSE(login.enable().ok());
  EXPECT_FALSE(login.disable().ok());
}

}  // namespace
}  // namespace dulvo::desktop
