#include "desktop/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "desktop/logic/handler_entry.h"
#include "url/url.h"
#include "window_shell/logic/files.h"

namespace dulvo::desktop {
namespace {

constexpr std::string_view RESERVED = " \t\n\r\"'\\><~|&;$*?#()`";

bool is_valid_utf8(std::string_view text) { return url::utf8_decode_lossy(text) == text; }

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string executable_path() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string desktop_exec_quote(std::string_view text) {
  if (text.empty() || text.find_first_of(RESERVED) != std::string_view::npos) {
    return escape_entry_string(quoted_exec_argument(text));
  }
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string autostart_entry(std::string_view app_name, std::string_view program_path,
                            const std::vector<std::string>& args) {
  std::string exec = desktop_exec_quote(program_path) + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) exec += ' ';
    exec += desktop_exec_quote(args[i]);
  }
  const std::string name(app_name);
  const std::string lines[] = {"[Desktop Entry]",
                               "Type=Application",
                               "Version=1.0",
                               "Name=" + name,
                               "Comment=" + name + " startup script",
                               "Exec=" + exec,
                               "StartupNotify=false",
                               "Terminal=false"};
  std::string entry;
  for (const std::string& line : lines) {
    if (!entry.empty()) entry += '\n';
    entry += line;
  }
  return entry;
}

std::optional<std::filesystem::path> autostart_entry_path(const window_shell::Environment& env,
                                                          std::string_view app_name) {
  auto home = window_shell::home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".config" / "autostart" / (std::string(app_name) + ".desktop");
}

std::string autostart_program_path(const std::optional<std::string>& appimage, std::string_view executable) {
  if (appimage && !appimage->empty() && is_valid_utf8(*appimage)) return *appimage;
  return std::string(executable);
}

Autostart::Autostart(std::string app_name, std::string program_path, std::vector<std::string> args,
                     window_shell::Environment env)
    : app_name_(std::move(app_name)),
      program_path_(std::move(program_path)),
      args_(std::move(args)),
      env_(std::move(env)) {}

Result<bool> Autostart::is_enabled() const {
  auto path = autostart_entry_path(env_, app_name_);
  if (!path) return make_error("no home directory");
  struct stat info {};
  return ::stat(path->c_str(), &info) == 0;
}

Status Autostart::enable() const {
  const std::string content = autostart_entry(app_name_, program_path_, args_);
  auto path = autostart_entry_path(env_, app_name_);
  if (!path) return make_error("no home directory");
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return make_error("cannot create " + path->parent_path().string() + ": " + error.message());
  // Replaced through a file beside it, never written through: a link planted at the name is
  // replaced and whatever it points at stays as it was.
  return window_shell::write_file_atomic(*path, content);
}

Status Autostart::disable() const {
  auto path = autostart_entry_path(env_, app_name_);
  if (!path) return make_error("no home directory");
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return make_error(errno_text("cannot remove " + path->string()));
  return Ok{};
}

window_shell::Facility autostart_facility(std::vector<std::string> args) {
  window_shell::Facility facility;
  facility.identifier = std::string(AUTOSTART_FACILITY);
  facility.init = [args = std::move(args)](window_shell::App& app) -> Status {
    const char* appimage = std::getenv("APPIMAGE");
    std::optional<std::string> image;
    if (appimage != nullptr) image = appimage;
    app.manage(Autostart(app.product_name(), autostart_program_path(image, executable_path()), args,
                         window_shell::process_environment()));
    return Ok{};
  };
  return facility;
}

const Autostart& autostart(const window_shell::App& app) { return app.state<Autostart>(); }

}  // namespace dulvo::desktop
