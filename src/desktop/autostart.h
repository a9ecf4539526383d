// Launch at login: one XDG autostart desktop entry, "<application name>.desktop" in
// ~/.config/autostart of the user's home (HOME, else the user database; XDG_CONFIG_HOME plays no
// part). The entry exists exactly while launch at login is on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "window_shell/app.h"
#include "window_shell/paths.h"

namespace dulvo::desktop {

inline constexpr std::string_view AUTOSTART_FACILITY = "autostart";

// One argument of an Exec line, quoted by the Desktop Entry Specification's rules: a non-empty
// text without reserved characters stays as it is ("%" doubled); any other text goes between
// double quotes with tab, line feed and carriage return as \t \n \r, two backslashes before '"',
// '$' and '`', a backslash as four, and "%" doubled.
std::string desktop_exec_quote(std::string_view text);

// The entry's eight lines, joined by line feeds, none after the last.
std::string autostart_entry(std::string_view app_name, std::string_view program_path,
                            const std::vector<std::string>& args);

// <home>/.config/autostart/<app_name>.desktop; nothing without a home directory.
std::optional<std::filesystem::path> autostart_entry_path(const window_shell::Environment& env,
                                                          std::string_view app_name);

// The program the entry starts: the application image's path ($APPIMAGE) when the program runs from
// one and that path is non-empty valid UTF-8, else the running executable.
std::string autostart_program_path(const std::optional<std::string>& appimage, std::string_view executable);

class Autostart {
 public:
  Autostart(std::string app_name, std::string program_path, std::vector<std::string> args,
            window_shell::Environment env);

  // True when the entry's metadata can be read (its content is not looked at); an error without
  // a home directory.
  Result<bool> is_enabled() const;
  // Writes the entry (creating the autostart directory, replacing whatever stood there).
  Status enable() const;
  // Removes the entry; an entry already gone is success.
  Status disable() const;

 private:
  std::string app_name_;
  std::string program_path_;
  std::vector<std::string> args_;
  window_shell::Environment env_;
};

// The facility: at initialisation it fixes the application name (the product name), the program
// path and `args`, and registers the `Autostart` in the state registry.
window_shell::Facility autostart_facility(std::vector<std::string> args);

// The registered `Autostart`; a missing one stops the process (a broken invariant).
const Autostart& autostart(const window_shell::App& app);

}  // namespace dulvo::desktop
