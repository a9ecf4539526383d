#include "shell/logic/config_files.h"

#include <sys/stat.h>

#include <system_error>

#include "shell/logic/text.h"

namespace dulvo::shell {
namespace fs = std::filesystem;
std::optional<fs::path> config_file_path(const std::optional<fs::path>& config_dir, std::string_view name) {
  if (!config_dir) return std::nullopt;
  return *config_dir / name;
}

bool mark_once(const std::optional<fs::path>& config_dir, std::string_view name) {
  const auto path = config_file_path(config_dir, name);
  if (!path) return false;
  struct stat st {};
  // Anything at the name counts, a link too: it is never followed, dangling or not.
  if (::lstat(path->c_str(), &st) == 0) return false;
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  // Exclusive: whoever made the name meanwhile, this call did not write the marker.
  return window_shell::create_file_exclusive(*path, "1").ok();
}

std::optional<std::string> read_last_page(const fs::path& path) {
  // Missing, unreadable, not a small regular file: no remembered page.
  Result<std::string> content = window_shell::read_small_file(path, LAST_PAGE_LIMIT);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return std::string(trim_unicode_whitespace(*content));
}

Status save_last_page(const std::optional<fs::path>& config_dir, std::string_view url_text) {
  const auto path = config_file_path(config_dir, LAST_PAGE_FILE);
  if (!path) return make_error("no configuration directory");
  std::error_code ignored;  // a failure shows in the write that follows
  fs::create_directories(path->parent_path(), ignored);
  return write_file_atomic(*path, url_text);
}

}  // namespace dulvo::shell
