// Where the application keeps its files: the XDG base-directory rule over a snapshot of the
// environment. Pure functions over `Environment`, so the rule is testable without touching $HOME.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dulvo::window_shell {

// The inputs of the rule, read once from the process (or written by a test).
struct Environment {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_cache_home;
  std::optional<std::string> home;         // $HOME
  std::optional<std::string> passwd_home;  // the password database's home for this user
};

// Snapshot of the running process's environment and password entry.
Environment process_environment();

// The home directory: $HOME when it is an absolute path, else the password database's entry when
// that is absolute; nothing otherwise.
std::optional<std::filesystem::path> home_dir(const Environment& env);

// $XDG_CONFIG_HOME when absolute, else <home>/.config; nothing when neither resolves.
std::optional<std::filesystem::path> user_config_dir(const Environment& env);
// $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::optional<std::filesystem::path> user_data_dir(const Environment& env);
// $XDG_CACHE_HOME when absolute, else <home>/.cache.
std::optional<std::filesystem::path> user_cache_dir(const Environment& env);

// The application's own directories: the user directory joined with the identifier.
std::optional<std::filesystem::path> app_config_dir(const Environment& env, std::string_view identifier);
std::optional<std::filesystem::path> app_data_dir(const Environment& env, std::string_view identifier);
std::optional<std::filesystem::path> app_cache_dir(const Environment& env, std::string_view identifier);

}  // namespace dulvo::window_shell
