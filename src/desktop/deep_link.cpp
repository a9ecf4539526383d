#include "desktop/deep_link.h"

#include <gio/gio.h>
#include <sys/wait.h>

#include <filesystem>
#include <system_error>

#include "desktop/logic/handler_entry.h"
#include "window_shell/logic/files.h"
#include "window_shell/process.h"

namespace dulvo::desktop {
namespace fs = std::filesystem;
namespace {

// Paths are bytes; the entry holds text, with U+FFFD for what is not UTF-8.
std::string lossy_text(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status: " + std::to_string(status);
}

enum class RunOutcome { Succeeded, NotInstalled };

// The program's environment for the desktop tools, less any XDG base directory that is not an
// absolute path: such a value is invalid and the program ignores it, and the tools would otherwise
// write below whatever folder they were started in.
gchar** desktop_tool_environment() {
  gchar** env = g_get_environ();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const gchar* value = g_environ_getenv(env, name);
    if (value != nullptr && !g_path_is_absolute(value)) env = g_environ_unsetenv(env, name);
  }
  return env;
}

// Starts the command with the program's own standard streams and waits for it. No shell is
// involved: each argument reaches the command as it is.
Result<RunOutcome> run_command(const std::vector<std::string>& argv) {
  std::vector<gchar*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& arg : argv) raw.push_back(const_cast<gchar*>(arg.c_str()));
  raw.push_back(nullptr);
  int status = 0;
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
  gchar** env = desktop_tool_environment();
  const gboolean started =
      g_spawn_sync(nullptr, raw.data(), env, flags, nullptr, nullptr, nullptr, nullptr, &status, &error);
  g_strfreev(env);
  if (started == FALSE) {
    const bool missing = g_error_matches(error, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT);
    std::string message = "cannot start `" + argv.front() + "`: " + (error != nullptr ? error->message : "");
    g_clear_error(&error);
    if (missing) return RunOutcome::NotInstalled;
    return make_error(std::move(message));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return make_error("OS command `" + argv.front() + "` failed: " + wait_status_text(status));
  }
  return RunOutcome::Succeeded;
}

// An existing entry with a [Desktop Entry] group gets the MIME type and the Exec line; every
// other group and key stays. Nothing is written when both are already right.
Status update_entry(GKeyFile* file, const fs::path& path, const std::string& exec, const std::string& mime) {
  const char* group = DESKTOP_ENTRY_GROUP.data();
  bool changed = false;

  gchar* types = g_key_file_get_string(file, group, "MimeType", nullptr);
  const std::string existing_types = types != nullptr ? types : "";
  g_free(types);
  if (auto merged = merged_mime_types(existing_types, mime)) {
    g_key_file_set_string(file, group, "MimeType", merged->c_str());
    changed = true;
  }

  gchar* current_exec = g_key_file_get_string(file, group, "Exec", nullptr);
  if (current_exec == nullptr || exec != current_exec) {
    g_key_file_set_string(file, group, "Exec", exec.c_str());
    changed = true;
  }
  g_free(current_exec);

  if (!changed) return Ok{};
  gsize length = 0;
  gchar* data = g_key_file_to_data(file, &length, nullptr);
  const Status written = window_shell::write_file_atomic(path, std::string_view(data, length));
  g_free(data);
  return written;
}

}  // namespace

Status write_handler_entry(const fs::path& path, std::string_view product_name, std::string_view file_name,
                           const std::string& exec, const std::string& mime) {
  // Read as the program's other files are at start: opened without blocking (a FIFO here would
  // stall the start with the single-instance name held) and only when it is a small regular file.
  const Result<std::string> content = window_shell::read_small_file(path);
  GKeyFile* file = g_key_file_new();
  const bool loaded =
      content && g_key_file_load_from_data(
                     file, content->data(), content->size(),
                     static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                     nullptr) != FALSE;
  Status status = Ok{};
  if (!loaded) {
    // Missing, unreadable, not a small regular file or not a key file: a new entry takes its place.
    status = window_shell::write_file_atomic(path, new_handler_entry(product_name, file_name, exec, mime));
  } else if (g_key_file_has_group(file, DESKTOP_ENTRY_GROUP.data()) != FALSE) {
    status = update_entry(file, path, exec, mime);
  }
  // A key file without that group is someone else's: it stays as it is.
  g_key_file_free(file);
  return status;
}

DeepLinks::DeepLinks(std::vector<std::string> schemes)
    : schemes_(std::move(schemes)), current_(std::make_shared<Current>()) {}

void DeepLinks::handle_cli_args(const window_shell::App& app, std::span<const std::string> args) const {
  auto link = deep_link_from_args(args, schemes_);
  if (!link) return;
  std::vector<url::Url> urls = {std::move(*link)};
  const std::string payload = deep_link_payload(urls);
  {
    std::lock_guard<std::mutex> lock(current_->mutex);
    current_->urls = std::move(urls);
  }
  app.emit_app_event(DEEP_LINK_EVENT, payload);
}

std::vector<url::Url> DeepLinks::current() const {
  std::lock_guard<std::mutex> lock(current_->mutex);
  return current_->urls;
}

Status DeepLinks::register_url_scheme(const window_shell::App& app, std::string_view scheme) const {
  auto executable = window_shell::executable_path();
  if (!executable) return make_error(executable.error());
  const std::string file_name = handler_file_name(lossy_text(executable->filename().string()));

  auto program = window_shell::program_path();
  if (!program) return make_error(program.error());
  const std::string exec = handler_exec_value(lossy_text(program->string()));

  auto data_dir = app.user_data_dir();
  if (!data_dir) return make_error("cannot find the user's data directory");
  const fs::path entry_dir = *data_dir / "applications";
  std::error_code error;
  fs::create_directories(entry_dir, error);
  if (error) return make_error("cannot create " + entry_dir.string() + ": " + error.message());
  const fs::path entry_path = entry_dir / file_name;

  const std::string mime = scheme_mime_type(scheme);
  if (Status written = write_handler_entry(entry_path, app.product_name(), file_name, exec, mime); !written)
    return written;

  auto refreshed = run_command({"update-desktop-database", entry_dir.string()});
  if (!refreshed) return make_error(refreshed.error());  // a missing one is no failure

  auto defaulted = run_command({"xdg-mime", "default", file_name, mime});
  if (!defaulted) return make_error(defaulted.error());
  if (*defaulted == RunOutcome::NotInstalled) return make_error("cannot start `xdg-mime`: not installed");
  return Ok{};
}

window_shell::Facility deep_link_facility() {
  window_shell::Facility facility;
  facility.identifier = std::string(DEEP_LINK_FACILITY);
  facility.init = [](window_shell::App& app) -> Status {
    const nlohmann::json* settings = app.plugin_settings(DEEP_LINK_FACILITY);
    app.manage(DeepLinks(settings != nullptr ? configured_schemes(*settings) : std::vector<std::string>{}));
    // No listener of the program exists yet: a link among the first start's own arguments is
    // recorded and raised, but nobody hears it.
    app.state<DeepLinks>().handle_cli_args(app, window_shell::process_arguments());
    return Ok{};
  };
  return facility;
}

}  // namespace dulvo::desktop
