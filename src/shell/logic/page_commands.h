// The decisions of the five page commands, without the window shell: which pages are
// remembered, where the loader goes, and how a notice is cut before it is shown.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace dulvo::shell {

// The five commands the page channel may deliver.
inline constexpr std::string_view CMD_NOTIFY = "notify";
inline constexpr std::string_view CMD_OPEN_EXTERNAL = "open_external";
inline constexpr std::string_view CMD_REMEMBER_PAGE = "remember_page";
inline constexpr std::string_view CMD_SET_BADGE = "set_badge";
inline constexpr std::string_view CMD_START_URL = "start_url";

// A page whose path contains any of these, anywhere and case-sensitively, is never remembered.
inline constexpr std::array<std::string_view, 8> EXCLUDED_PATH_PARTS = {
    "/login", "/sign", "/auth", "/invite", "/join", "/apply", "/v1/", "/api/"};

inline constexpr std::size_t NOTICE_TITLE_LIMIT = 120;
inline constexpr std::size_t NOTICE_BODY_LIMIT = 300;

// The argument of `notify`.
struct Notice {
  std::string title;
  std::optional<std::string> body;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// The home URL's scheme, host and port (a missing port is the scheme's default), a hierarchical
// path (no blob: or other opaque address), no user name or password, and no excluded part in the
// serialized path nor in that path percent-decoded.
bool is_rememberable(const url::Url& home_url, const url::Url& url);

// What the loader opens: the remembered page, normalised, while it parses and is rememberable;
// otherwise the home URL's serialization.
std::string start_url_result(const std::optional<std::string>& last_page, const url::Url& home_url);

enum class RememberOutcome {
  Ignored,    // longer than LAST_PAGE_LIMIT bytes, not an absolute URL, or not rememberable
  Unchanged,  // equal, byte for byte, to what is remembered
  Changed,    // `last_page` now holds the text as received: write it to the file
};

// The in-memory step of `remember_page`, run under the `last_page` lock.
RememberOutcome remember_page_update(const url::Url& home_url, std::string_view url_text,
                                     std::optional<std::string>& last_page);

// A notice as it goes to the desktop: the title cut to NOTICE_TITLE_LIMIT; the body left out
// when blank, else cut (as received, untrimmed) to NOTICE_BODY_LIMIT.
Notice prepare_notice(const Notice& notice);

}  // namespace dulvo::shell
