#include "shell/logic/page_commands.h"

#include "shell/logic/config_files.h"
#include "shell/logic/text.h"

namespace dulvo::shell {

namespace {

bool has_excluded_part(std::string_view path) {
  for (std::string_view part : EXCLUDED_PATH_PARTS) {
    if (path.find(part) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool is_rememberable(const url::Url& home_url, const url::Url& url) {
  // A blob: or similar address shares the dashboard's origin but cannot be loaded again at the
  // next start: the page itself must be on the home URL's scheme, host and port.
  if (url.has_opaque_path || url.scheme != home_url.scheme || !url.origin().same_origin(home_url.origin())) {
    return false;
  }
  // Credentials would be written to the file in the clear and replayed at the next start.
  if (url.includes_credentials()) return false;
  // "/%69nvite/TOKEN" is the server's "/invite/TOKEN": test the path as written and decoded.
  const std::string path = url::path_text(url);
  return !has_excluded_part(path) && !has_excluded_part(url::percent_decode(path));
}

std::string start_url_result(const std::optional<std::string>& last_page, const url::Url& home_url) {
  if (last_page) {
    auto parsed = url::parse(*last_page);
    if (parsed && is_rememberable(home_url, parsed.value())) return parsed.value().href();
  }
  return home_url.href();
}

RememberOutcome remember_page_update(const url::Url& home_url, std::string_view url_text,
                                     std::optional<std::string>& last_page) {
  // The file holds the text alone: what the next start would not read back is not kept, and the
  // page remembered before stays.
  if (url_text.size() > LAST_PAGE_LIMIT) return RememberOutcome::Ignored;
  auto parsed = url::parse(url_text);
  if (!parsed || !is_rememberable(home_url, parsed.value())) return RememberOutcome::Ignored;
  if (last_page && *last_page == url_text) return RememberOutcome::Unchanged;
  last_page = std::string(url_text);
  return RememberOutcome::Changed;
}

Notice prepare_notice(const Notice& notice) {
  Notice out;
  out.title = truncate_chars(notice.title, NOTICE_TITLE_LIMIT);
  if (notice.body && !is_blank(*notice.body)) out.body = truncate_chars(*notice.body, NOTICE_BODY_LIMIT);
  return out;
}

}  // namespace dulvo::shell
