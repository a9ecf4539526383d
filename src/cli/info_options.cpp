#include "cli/info_options.h"

#include <vector>

#include "cli/version.h"

namespace dulvo::cli {
namespace {

// The man page is made from this text (help2man), so it keeps help2man's shapes: a "Usage:" line,
// options indented with their descriptions aligned, and headed paragraphs.
constexpr std::string_view HELP = R"(Usage: dulvo-studio [--hidden] [LINK]
The Dulvo dashboard in a desktop window of its own, with a tray icon,
notifications, a count badge and sign-in through the system browser.

Options:
  --hidden       start in the tray; the window stays hidden until it is opened
  -h, --help     print this help and exit
  -V, --version  print the version and exit

LINK is a dulvostudio: link, such as the sign-in link that the browser hands
back; it is taken when it is the only argument. Other arguments are ignored.
When the program already runs in this session, a new launch hands its
arguments to it, brings its window forward (not with --hidden) and exits.

Files:
The last page, the window's size and place and the first-start marks are kept
in ~/.config/art.dulvopelke.studio/; the web view's data (cookies, site
storage) in ~/.local/share/art.dulvopelke.studio/ and its cache in
~/.cache/art.dulvopelke.studio/. The handler of dulvostudio: links is
~/.local/share/applications/dulvo-studio-handler.desktop. XDG_CONFIG_HOME,
XDG_DATA_HOME and XDG_CACHE_HOME, when set, take the place of ~/.config,
~/.local/share and ~/.cache. Launch at login is the entry
~/.config/autostart/Dulvo Studio.desktop, always under the home folder. The
tray icon's pictures are kept in art.dulvopelke.studio/ in the user's runtime
folder (XDG_RUNTIME_DIR). Downloads are saved in the Downloads folder.
Messages go to standard error.
)";

}  // namespace

std::optional<InfoRequest> info_request(std::span<const std::string_view> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return InfoRequest::Help;
    if (args[i] == "--version" || args[i] == "-V") return InfoRequest::Version;
  }
  return std::nullopt;
}

std::string_view help_text() { return HELP; }

std::string version_text() { return "Dulvo Studio " + std::string(PROGRAM_VERSION) + "\n"; }

std::optional<int> answer_info_request(int argc, const char* const* argv, std::FILE* out) {
  std::vector<std::string_view> args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  const auto request = info_request(args);
  if (!request) return std::nullopt;
  const std::string text = *request == InfoRequest::Help ? std::string(help_text()) : version_text();
  // A full disk or a closed pipe is a failure, not a printed answer.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return written && std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace dulvo::cli
