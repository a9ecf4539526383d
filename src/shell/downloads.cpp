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
bool requested(const platform::App& app, platform::DownloadRequested& event) {
  // Without a Downloads folder the file goes where the window shell proposed, unrecorded.
  Result<fs::path> folder = platform::downloads_directory();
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

void finished(const platform::App& app, const platform::DownloadFinished& event) {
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
  (void)platform::reveal_item_in_dir(canonical);
}

}  // namespace

bool handle_download(const platform::App& app, platform::DownloadEvent& event) {
  if (auto* request = std::get_if<platform::DownloadRequested>(&event)) {
    // Frames of other sites start no downloads on their own: nothing is saved, nothing shown.
    if (!policy::is_download_allowed(shell_state(app).home_url, request->initiator, request->user_gesture)) {
      return false;
    }
    return requested(app, *request);
  }
  finished(app, std::get<platform::DownloadFinished>(event));
  return true;
}

platform::DownloadHook download_hook(platform::App app) {
  return [app = std::move(app)](platform::DownloadEvent& event) { return handle_download(app, event); };
}

}  // namespace dulvo::shell
