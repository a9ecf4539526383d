#include "shell/logic/page_commands.h"

#include "shell/logic/text.h"

namespace dulvo::shell {

bool is_rememberable(const url::Url& home_url, const url::Url& url) {
  if (!url.origin().same_origin(home_url.origin())) return false;
  const std::string path = url::path_text(url);
  for (std::string_view part : EXCLUDED_PATH_PARTS) {
    if (path.find(part) != std::string::npos) return false;
  }
  return true;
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
