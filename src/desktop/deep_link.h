// The deep-link facility: the URL schemes of the configuration, the URLs a launch carried, the
// event "deep-link://new-url" that reports them, and the registration of the program with the
// desktop as the handler of its schemes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/logic/deep_link.h"
#include "url/url.h"
#include "window_shell/app.h"

namespace dulvo::desktop {

inline constexpr std::string_view DEEP_LINK_FACILITY = "deep-link";

// Kept in the state registry by the facility; fetch it with `app.state<DeepLinks>()`.
class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes);

  // The configured desktop schemes, in configuration order.
  const std::vector<std::string>& schemes() const { return schemes_; }

  // The command-line rule: when `args` are the program path and one URL of a configured scheme,
  // that URL becomes the current one and DEEP_LINK_EVENT is raised with it on this thread.
  void handle_cli_args(const window_shell::App& app, std::span<const std::string> args) const;

  // The URLs the last deep link carried.
  std::vector<url::Url> current() const;

  // Makes the program the desktop's default handler of `scheme`: writes or updates its handler
  // entry in the user's applications folder, then runs update-desktop-database and xdg-mime.
  // Runs on the calling thread and waits for both commands.
  Status register_url_scheme(const window_shell::App& app, std::string_view scheme) const;

 private:
  struct Current {
    std::mutex mutex;
    std::vector<url::Url> urls;
  };
  std::vector<std::string> schemes_;
  std::shared_ptr<Current> current_;
};

// The file step of the registration: the entry at `path` is read when it is a regular file of at
// most SMALL_FILE_LIMIT bytes and gets the MIME type and the Exec value; anything else there
// (missing, a FIFO, a device, a larger file, not a key file) is replaced by a new entry. Every
// write replaces the file whole. A key file without a [Desktop Entry] group is left alone.
Status write_handler_entry(const std::filesystem::path& path, std::string_view product_name,
                           std::string_view file_name, const std::string& exec, const std::string& mime);

// Registers DeepLinks from the configuration's "deep-link" settings and applies the
// command-line rule to the process's own arguments.
window_shell::Facility deep_link_facility();

}  // namespace dulvo::desktop
