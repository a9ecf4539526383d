/*
 * Checks how the application's configuration, data and cache directories are resolved from
 * explicit Environment values, and that process_environment reads the live variables of this
 * process. Each DirCase pairs one environment with the three expected paths as text, with nullopt
 * where no directory resolves. The parameterized test compares all three through text, so an
 * absent path and an expected nullopt compare equal. Two plain tests then cover an empty
 * identifier and the real process environment.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "window_shell/paths.h"

namespace dulvo::window_shell {
namespace {

// Every expected app path is a base directory with this identifier appended as one more component.
constexpr std::string_view ID = "art.dulvopelke.studio";

// The env braces in the cases list, in order, the XDG config, data and cache variables, HOME, and
// then the home from the password database; an empty brace leaves all of them unset.
struct DirCase {
  const char* name;
  Environment env;
  std::optional<std::string> config;
  std::optional<std::string> data;
  std::optional<std::string> cache;
};

// Turns a path into its string so that gtest prints a mismatch readably and a missing path
// compares equal to an expected nullopt.
std::optional<std::string> text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

// gtest finds this overload by argument-dependent lookup in this namespace and prints a failing
// parameter by its name instead of its raw bytes.
void PrintTo(const DirCase& c, std::ostream* out) { *out << c.name; }

class AppDirs : public ::testing::TestWithParam<DirCase> {};

TEST_P(AppDirs, FollowTheXdgRule) {
  const DirCase& c = GetParam();
  EXPECT_EQ(text(app_config_dir(c.env, ID)), c.config);
  EXPECT_EQ(text(app_data_dir(c.env, ID)), c.data);
  EXPECT_EQ(text(app_cache_dir(c.env, ID)), c.cache);
}

// The name lambda labels each instance after its case, so a failure reads
// Environments/AppDirs.FollowTheXdgRule/nothing_resolves. Traced from the cases, a relative
// "config" falls back to HOME and gives /home/u/.config/art.dulvopelke.studio. A relative HOME
// with no home from the password database resolves nothing, while one absolute XDG variable still
// resolves its own directory with no home at all.
INSTANTIATE_TEST_SUITE_P(
    Environments, AppDirs,
    ::testing::Values(DirCase{"xdg_variables_win_over_home",
                              {"/x/config", "/x/data", "/x/cache", "/home/u", "/home/pw"},
                              "/x/config/art.dulvopelke.studio",
                              "/x/data/art.dulvopelke.studio",
                              "/x/cache/art.dulvopelke.studio"},
                      DirCase{"home_when_no_xdg_variables",
                              {std::nullopt, std::nullopt, std::nullopt, "/home/u", "/home/pw"},
                              "/home/u/.config/art.dulvopelke.studio",
                              "/home/u/.local/share/art.dulvopelke.studio",
                              "/home/u/.cache/art.dulvopelke.studio"},
                      // The rule ignores relative and empty variables rather than resolving them against the
                      // working directory.
                      DirCase{"relative_xdg_variables_are_ignored",
                              {"config", "./data", "cache/", "/home/u", std::nullopt},
                              "/home/u/.config/art.dulvopelke.studio",
                              "/home/u/.local/share/art.dulvopelke.studio",
                              "/home/u/.cache/art.dulvopelke.studio"},
                      DirCase{"empty_xdg_variables_are_ignored",
                              {"", "", "", "/home/u", std::nullopt},
                              "/home/u/.config/art.dulvopelke.studio",
                              "/home/u/.local/share/art.dulvopelke.studio",
                              "/home/u/.cache/art.dulvopelke.studio"},
                      DirCase{"password_database_without_home",
                              {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/var/lib/user"},
                              "/var/lib/user/.config/art.dulvopelke.studio",
                              "/var/lib/user/.local/share/art.dulvopelke.studio",
                              "/var/lib/user/.cache/art.dulvopelke.studio"},
                      DirCase{"password_database_when_home_is_empty_or_relative",
                              {std::nullopt, std::nullopt, std::nullopt, "", "/pw"},
                              "/pw/.config/art.dulvopelke.studio",
                              "/pw/.local/share/art.dulvopelke.studio",
                              "/pw/.cache/art.dulvopelke.studio"},
                      DirCase{"relative_home_is_not_a_home",
                              {std::nullopt, std::nullopt, std::nullopt, "home/u", std::nullopt},
                              std::nullopt,
                              std::nullopt,
                              std::nullopt},
                      DirCase{"one_xdg_variable_without_any_home",
                              {"/x/config", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                              "/x/config/art.dulvopelke.studio",
                              std::nullopt,
                              std::nullopt},
                      DirCase{"nothing_resolves", {}, std::nullopt, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<DirCase>& param_info) { return std::string(param_info.param.name); });

// An empty identifier yields no app directory, yet the user-level base directory still resolves
// from the same environment.
TEST(AppDirs, NeedAnIdentifier) {
  Environment env{"/x/config", "/x/data", "/x/cache", "/home/u", std::nullopt};
  EXPECT_FALSE(app_config_dir(env, "").has_value());
  EXPECT_EQ(text(user_config_dir(env)), "/x/config");
}

// Changes the real environment of the test process: it sets one variable and removes another, so
// that both a present value and an absent one are read back.
TEST(ProcessEnvironment, ReadsTheVariablesOfThisProcess) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/dulvo-paths-test", 1);
  ::unsetenv("XDG_CACHE_HOME");
  Environment env = process_environment();
  EXPECT_EQ(env.xdg_config_home, "/tmp/dulvo-paths-test");
  EXPECT_FALSE(env.xdg_cache_home.has_value());
  EXPECT_EQ(text(app_config_dir(env, ID)), "/tmp/dulvo-paths-test/art.dulvopelke.studio");
}

}  // namespace
}  // namespace dulvo::window_shell
