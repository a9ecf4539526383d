/*
 * Resolves the user's XDG directories and the application's own below them, from an Environment
 * read once from the process. Each user directory is its XDG variable when that is absolute, else
 * a fixed path below home. Home is $HOME or, failing that, the password entry. Every step yields
 * nothing rather than a relative or guessed path, so callers must handle an empty result.
 */
#include "window_shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace dulvo::window_shell {
namespace {

// Unset stays distinct from empty here; absolute_or_nothing treats both alike.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> absolute_or_nothing(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::filesystem::path path(*text);
  // A relative value would make the directory depend on the working directory: the XDG rule
  // says to ignore it.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> xdg_dir(const std::optional<std::string>& variable,
                                             const Environment& env,
                                             const std::filesystem::path& fallback_below_home) {
  // For example XDG_CONFIG_HOME="cfg" is ignored and the result becomes <home>/.config.
  if (auto dir = absolute_or_nothing(variable)) return dir;
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / fallback_below_home;
}

std::optional<std::filesystem::path> join_identifier(std::optional<std::filesystem::path> dir,
                                                     std::string_view identifier) {
  // An empty identifier gives nothing, so an application directory never coincides with the shared
  // user directory.
  if (!dir || identifier.empty()) return std::nullopt;
  return *dir / std::filesystem::path(identifier);
}

}  // namespace

Environment process_environment() {
  Environment env;
  env.xdg_config_home = env_text("XDG_CONFIG_HOME");
  env.xdg_data_home = env_text("XDG_DATA_HOME");
  env.xdg_cache_home = env_text("XDG_CACHE_HOME");
  env.home = env_text("HOME");

  // sysconf may give -1 when there is no hint, hence the 16384-byte start.
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (true) {
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE doubles the buffer up to 1 MiB. Past that, or on any other error, `found` stays null
    // and passwd_home is left unset.
    if (rc == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    break;
  }
  if (found != nullptr && found->pw_dir != nullptr) env.passwd_home = std::string(found->pw_dir);
  return env;
}

std::optional<std::filesystem::path> home_dir(const Environment& env) {
  if (auto home = absolute_or_nothing(env.home)) return home;
  return absolute_or_nothing(env.passwd_home);
}

std::optional<std::filesystem::path> user_config_dir(const Environment& env) {
  return xdg_dir(env.xdg_config_home, env, ".config");
}

std::optional<std::filesystem::path> user_data_dir(const Environment& env) {
  return xdg_dir(env.xdg_data_home, env, std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> user_cache_dir(const Environment& env) {
  return xdg_dir(env.xdg_cache_home, env, ".cache");
}

std::optional<std::filesystem::path> app_config_dir(const Environment& env, std::string_view identifier) {
  return join_identifier(user_config_dir(env), identifier);
}

std::optional<std::filesystem::path> app_data_dir(const Environment& env, std::string_view identifier) {
  return join_identifier(user_data_dir(env), identifier);
}

std::optional<std::filesystem::path> app_cache_dir(const Environment& env, std::string_view identifier) {
  return join_identifier(user_cache_dir(env), identifier);
}

}  // namespace dulvo::window_shell
