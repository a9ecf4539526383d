// What window `main` may load, where the pop-ups its pages ask for go, and the names downloads are
// saved under. Pure decisions over parsed URLs and plain facts: the web-view hooks carry the answers
// out (load, cancel, open the system handler, start the sign-in, pick the destination).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace dulvo::policy {

// ---- URL tests ----

// The schemes that belong to the system's handlers (dialler, browser, mail program, messenger).
inline constexpr std::array<std::string_view, 5> EXTERNAL_SCHEMES{"tel", "http", "https", "mailto",
                                                                  "whatsapp"};

// Same origin as the URL Standard defines it; false whenever either origin is opaque.
bool is_same_origin(const url::Url& a, const url::Url& b);

// The URL's scheme is exactly one of `EXTERNAL_SCHEMES`.
bool is_external_scheme(const url::Url& url);

// Google's sign-in hosts: "accounts." + the registrable domain "google." + a public suffix of the
// Public Suffix List's ICANN section (accounts.google.com, accounts.google.co.uk, ...). Its
// private section holds names anyone can take a domain under, so it plays no part.
inline constexpr std::string_view GOOGLE_ACCOUNTS_HOST_PREFIX = "accounts.google.";
bool is_google_accounts_host(std::string_view host);

inline constexpr std::string_view REDIRECT_URI_KEY = "redirect_uri";
inline constexpr std::string_view GOOGLE_CALLBACK_SUFFIX = "/api/auth/callback/google";

// Some `redirect_uri` pair of the query, decoded, ends with `GOOGLE_CALLBACK_SUFFIX`. Only the
// query is read: the caller has already checked the scheme and host.
bool is_google_signin_redirect(const url::Url& url);

// ---- Navigation and new-window decisions ----

// The window shell's names for the origin it serves the embedded pages from.
struct AppLocalOrigin {
  std::string_view scheme;
  std::string_view host;
};

enum class NavigationAction {
  allow,          // load in place
  cancel,         // refuse and open nothing
  open_external,  // refuse; hand `url_text` to the system's handler
  start_signin,   // refuse; start the desktop sign-in in the system browser
};

struct NavigationDecision {
  NavigationAction action = NavigationAction::cancel;
  std::string url_text;  // open_external only: the URL's serialization

  // The answer to the web view: true loads the URL.
  bool loads() const { return action == NavigationAction::allow; }
  friend bool operator==(const NavigationDecision&, const NavigationDecision&) = default;
};

// What `allow_navigation` does with a navigation of window `main` to `url`.
NavigationDecision decide_navigation(const url::Url& home_url, const url::Url& url,
                                     const AppLocalOrigin& app_local);

enum class NewWindowAction {
  allow,          // the window shell opens the pop-up itself
  deny,           // refuse and open nothing
  load_in_main,   // refuse; navigate window `main` (when it exists) to `url_text`
  open_external,  // refuse; hand `url_text` to the system's handler
};

struct NewWindowDecision {
  NewWindowAction action = NewWindowAction::deny;
  std::string url_text;  // load_in_main and open_external: the URL's serialization

  // The answer to the window shell: true lets it open the pop-up; every other action denies it.
  bool opens_popup() const { return action == NewWindowAction::allow; }
  friend bool operator==(const NewWindowDecision&, const NewWindowDecision&) = default;
};

// What `handle_new_window` does with a page's request to open `url` in a new window.
NewWindowDecision decide_new_window(const url::Url& home_url, const url::Url& url);

// What the window shell's pop-up windows may load: web pages wherever they lead (sign-in and
// payment pages pass through other sites) — http, https, about, data and blob URLs. Everything
// else, the application's own pages and the system's schemes included, is refused and opens
// nothing: a pop-up hands nothing to the desktop.
bool is_popup_navigation_allowed(const url::Url& url);

// ---- Which downloads go ahead ----

// A download goes ahead when a user gesture started it, or when the document that started it
// (`initiator`, as the engine names it) is of the dashboard's origin: the top frame's or one of
// its frames of that origin. Without a gesture, a download that a document of another origin
// started, or whose starting document the engine does not name, is refused.
bool is_download_allowed(const url::Url& home_url, const std::optional<url::Url>& initiator,
                         bool user_gesture);

// ---- Download names ----

// Characters that never reach a file name; each becomes "_", as does every control character.
inline constexpr std::string_view FORBIDDEN_NAME_CHARACTERS = "<>:\"/\\|?*";
inline constexpr std::string_view FALLBACK_DOWNLOAD_NAME = "download";
inline constexpr unsigned MAX_DOWNLOAD_NUMBER = 999;

// Whether a path is taken: something stands there (a symbolic link counts, dangling or not), or
// the test could not tell. The web view deletes what stands at a destination it cannot write, so
// only a path known to be free is ever handed over.
using PathExists = std::function<bool(const std::filesystem::path&)>;

// The name before cleaning: the proposed destination's file name when it has one that is valid
// UTF-8, else the last segment of the URL's path as written, else `FALLBACK_DOWNLOAD_NAME`.
std::string raw_download_name(const std::filesystem::path& proposed_destination, const url::Url& url);

// Forbidden and control characters become "_", one per character; a name that is then empty or
// white space only, or that is "." or "..", becomes `FALLBACK_DOWNLOAD_NAME`. The result holds no
// path separator and always names an entry inside the folder it is joined to.
std::string clean_download_name(std::string_view raw_name);

// A name split at its last dot. `extension_part` is "." plus the extension, or empty when the name
// has no dot or only a leading one; a trailing dot gives the extension part ".".
struct DownloadNameParts {
  std::string stem;
  std::string extension_part;
  friend bool operator==(const DownloadNameParts&, const DownloadNameParts&) = default;
};
DownloadNameParts split_download_name(std::string_view name);

// "stem (n).ext" for the n-th clash of `name`.
std::string numbered_download_name(std::string_view name, unsigned number);

// The first free path among `name` and its numbered forms 1 to `MAX_DOWNLOAD_NUMBER` inside
// `downloads_dir`; nothing when every one is taken (the download is then cancelled).
std::optional<std::filesystem::path> choose_download_path(const std::filesystem::path& downloads_dir,
                                                          std::string_view name, const PathExists& exists);

// The whole choice for a requested download: raw name, cleaning, then a free path (or nothing).
std::optional<std::filesystem::path> download_destination(const std::filesystem::path& downloads_dir,
                                                          const std::filesystem::path& proposed_destination,
                                                          const url::Url& url, const PathExists& exists);

// The file to reveal when a download has finished: none after a failure, else the path the event
// reports, else the one recorded when the download was requested.
std::optional<std::filesystem::path> download_to_reveal(bool succeeded,
                                                        const std::optional<std::filesystem::path>& reported,
                                                        const std::optional<std::filesystem::path>& recorded);

}  // namespace dulvo::policy
