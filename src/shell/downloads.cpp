#include "shell/downloads.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/downloads.h"
#include "platform/reveal.h"
#include "shell/policy/policy.h"
#include "shell/shell_state.h"

namespace dulvo::shell {
namespace {

namespace fs = std::filesystem;

// Follows symbolic links, so a dangling link counts as free; a test that fails finds nothing.
bool exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

void requested(const platform::App& app, platform::DownloadRequested& event) {
  // Without a Downloads folder the file goes where the window shell proposed, unrecorded.
  Result<fs::path> folder = platform::downloads_directory();
  if (!folder) return;
  fs::path chosen = policy::download_destination(*folder, event.destination, event.url, &exists);
  event.destination = chosen;
  shell_state(app).pending_downloads.with([&](std::map<std::string, fs::path>& pending) {
    pending.insert_or_assign(event.url.href(), std::move(chosen));
  });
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
    requested(app, *request);
  } else {
    finished(app, std::get<platform::DownloadFinished>(event));
  }
  return true;
}

platform::DownloadHook download_hook(platform::App app) {
  return [app = std::move(app)](platform::DownloadEvent& event) { return handle_download(app, event); };
}

}  // namespace dulvo::shell
