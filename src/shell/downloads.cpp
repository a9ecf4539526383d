#include "shell/downloads.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "desktop/reveal.h"
#include "shell/policy/policy.h"
#include "shell/shell_state.h"
#include "window_shell/downloads.h"

namespace dulvo::shell {
namespace {

namespace fs = std::filesystem;

// The link itself counts, so a dangling link is taken (the engine would fail on it and delete
// it); a test that cannot tell counts as taken too.
bool taken(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return status.type() != fs::file_type::not_found;
  return fs::exists(status);
}

// false: nothing free to save to, so the download is cancelled.
bool requested(const window_shell::App& app, window_shell::DownloadRequested& event) {
  // Without a Downloads folder the file goes where the window shell proposed, unrecorded.
  Result<fs::path> folder = window_shell::downloads_directory();
  if (!folder) return true;
  std::optional<fs::path> chosen =
      policy::download_destination(*folder, event.destination, event.url, &taken);
  if (!chosen) return false;
  event.destination = *chosen;
  shell_state(app).pending_downloads.with([&](std::map<std::string, fs::path>& pending) {
    pending.insert_or_assign(event.url.href(), std::move(*chosen));
  });
  return true;
}

void finished(const window_shell::App& app, const window_shell::DownloadFinished& event) {
  std::optional<fs::path> recorded = shell_state(app).pending_downloads.with(
      [&](std::map<std::string, fs::path>& pending) -> std::optional<fs::path> {
        auto entry = pending.find(event.url.href());
        if (entry == pending.end()) return std::nullopt;
        fs::path path = std::move(entry->second);
        pending.erase(entry);
        return path;
      });
  const std::optional<fs::path> file = policy::download_to_reveal(event.success, event.path, recorded);
  if (!file) return;
  std::error_code error;
  const fs::path canonical = fs::canonical(*file, error);
  // Moved away or deleted before it could be shown: nothing to show.
  if (error) return;
  (void)desktop::reveal_item_in_dir(canonical);
}

}  // namespace

bool handle_download(const window_shell::App& app, window_shell::DownloadEvent& event) {
  if (auto* request = std::get_if<window_shell::DownloadRequested>(&event)) {
    // Frames of other sites start no downloads on their own: nothing is saved, nothing shown.
    if (!policy::is_download_allowed(shell_state(app).home_url, request->initiator, request->user_gesture)) {
      return false;
    }
    return requested(app, *request);
  }
  finished(app, std::get<window_shell::DownloadFinished>(event));
  return true;
}

window_shell::DownloadHook download_hook(window_shell::App app) {
  return [app = std::move(app)](window_shell::DownloadEvent& event) { return handle_download(app, event); };
}

}  // namespace dulvo::shell
