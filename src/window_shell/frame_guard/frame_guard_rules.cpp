/*
 * Pure string and URL rules for the web-process frame guard. They strip fragments, read the JSON
 * frames report, and decide whether a request loads the top document and whether the top document
 * started it. They also recognise the channel scheme without regard to case, check the shape of
 * the invocation key, and compare a given key with the held one.
 */
#include "window_shell/frame_guard/frame_guard_rules.h"

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace dulvo::window_shell::frame_guard {

// Without '#', `find` returns npos, and the substring is the whole text, so "a#b" gives "a" and
// "a" stays "a".
std::string without_fragment(std::string_view uri) { return std::string(uri.substr(0, uri.find('#'))); }

FramesReport read_frames_report(std::string_view json) {
  FramesReport report;
  // Parsing without exceptions yields a discarded value for bad JSON. That value is not an object,
  // so the report keeps its defaults.
  const nlohmann::json value = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (!value.is_object()) return report;
  // Each field is taken only when it has the expected type. A wrong-typed field leaves just that
  // field at its default.
  if (auto href = value.find("href"); href != value.end() && href->is_string())
    report.href = href->get<std::string>();
  if (auto foreign = value.find("foreign"); foreign != value.end() && foreign->is_boolean()) {
    report.foreign = foreign->get<bool>();
  }
  if (auto sources = value.find("sources"); sources != value.end() && sources->is_array()) {
    for (const auto& item : *sources) {
      if (item.is_string()) report.sources.push_back(item.get<std::string>());
    }
  }
  return report;
}

bool names_frame_source(const FramesReport& report, std::string_view target) {
  const Result<url::Url> wanted = url::parse(target);
  if (!wanted) return false;
  // Both the target and each source are compared in the same `href(true)` form, and any source
  // that fails to parse is skipped.
  const std::string bare = wanted->href(true);
  for (const std::string& source : report.sources) {
    const Result<url::Url> parsed = url::parse(source);
    if (parsed && parsed->href(true) == bare) return true;
  }
  return false;
}

bool is_top_document_request(std::optional<std::string_view> fetch_dest, std::string_view uri,
                             std::string_view page_uri) {
  if (fetch_dest) return *fetch_dest == "document";
  return !uri.empty() && without_fragment(uri) == without_fragment(page_uri);
}

bool started_by_top_document(std::optional<std::string_view> referer, std::string_view top_href,
                             bool holds_foreign_frames) {
  // With no Referer, the top document counts as the starter only when the page holds no foreign
  // frames.
  if (!referer) return !holds_foreign_frames;
  const Result<url::Url> from = url::parse(*referer);
  const Result<url::Url> top = url::parse(top_href);
  // An unreadable Referer names no document we know.
  return from && top && from->origin().same_origin(top->origin());
}

bool is_channel_request(std::string_view uri) {
  // The text must be the scheme name, then ':', then at least the colon's position in range. A
  // lone name or a name of another length fails here.
  if (uri.size() <= CHANNEL_SCHEME.size() || uri[CHANNEL_SCHEME.size()] != ':') return false;
  for (std::size_t i = 0; i < CHANNEL_SCHEME.size(); ++i) {
    const char c = uri[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != CHANNEL_SCHEME[i]) return false;
  }
  return true;
}

std::optional<std::string> read_invocation_key(std::string_view data) {
  // Exactly 64 lower-case hex digits are accepted. Upper-case digits or any other length give
  // nothing.
  if (data.size() != 64) return std::nullopt;
  for (char c : data) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(data);
}

bool carries_invocation_key(std::optional<std::string_view> given, const std::optional<std::string>& key) {
  // Only a differing length returns early, so the timing shows the length alone.
  if (!key || !given || given->size() != key->size()) return false;
  // No early exit: how long a refusal takes says nothing of how much of a guess was right.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key->size(); ++i) {
    // Each XOR is zero only for equal bytes. ORing them leaves the result nonzero if any byte
    // differs.
    difference = static_cast<unsigned char>(difference | ((*given)[i] ^ (*key)[i]));
  }
  return difference == 0;
}

}  // namespace dulvo::window_shell::frame_guard
