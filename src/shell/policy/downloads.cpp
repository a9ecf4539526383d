#include <optional>
#include <string>
#include <vector>

#include "shell/policy/policy.h"

namespace dulvo::policy {

namespace {

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The UTF-8 sequence at `pos`. An ill-formed one (overlong, surrogate, out of range, cut short)
// counts as one invalid byte, so decoding always moves on.
Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  // Sequence length, payload bits of the lead byte and the smallest code point of that length.
  std::size_t length = 4;
  char32_t code_point = lead & 0x07u;
  char32_t minimum = 0x10000;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    minimum = 0x800;
  } else if (lead < 0xF0 || lead > 0xF4) {
    return {};
  }
  if (text.size() - pos < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0u) != 0x80u) return {};
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {};
  }
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_forbidden(char32_t c) {
  return c < 0x80 && FORBIDDEN_NAME_CHARACTERS.find(static_cast<char>(c)) != std::string_view::npos;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty or white space only.
bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (!is_white_space(c.code_point)) return false;
    pos += c.length;
  }
  return true;
}

}  // namespace

std::string raw_download_name(const std::filesystem::path& proposed_destination, const url::Url& url) {
  const std::string file_name = proposed_destination.filename().string();
  if (!file_name.empty() && is_valid_utf8(file_name)) return file_name;
  // Data and blob URLs have no hierarchical path, hence no segment to name the file after.
  if (url.has_opaque_path) return std::string(FALLBACK_DOWNLOAD_NAME);
  const std::vector<std::string> segments = url::path_segments(url);
  if (segments.empty()) return std::string(FALLBACK_DOWNLOAD_NAME);
  return segments.back();
}

std::string clean_download_name(std::string_view raw_name) {
  std::string cleaned;
  cleaned.reserve(raw_name.size());
  for (std::size_t pos = 0; pos < raw_name.size();) {
    const Utf8Char c = decode_utf8(raw_name, pos);
    if (!c.valid || is_control(c.code_point) || is_forbidden(c.code_point)) {
      cleaned += '_';
    } else {
      cleaned.append(raw_name.substr(pos, c.length));
    }
    pos += c.length;
  }
  // "." and ".." would name the Downloads folder itself or its parent.
  if (is_blank(cleaned) || cleaned == "." || cleaned == "..") {
    return std::string(FALLBACK_DOWNLOAD_NAME);
  }
  return cleaned;
}

DownloadNameParts split_download_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_download_name(std::string_view name, unsigned number) {
  const DownloadNameParts parts = split_download_name(name);
  return parts.stem + " (" + std::to_string(number) + ")" + parts.extension_part;
}

std::optional<std::filesystem::path> choose_download_path(const std::filesystem::path& downloads_dir,
                                                          std::string_view name, const PathExists& exists) {
  std::filesystem::path plain = downloads_dir / std::filesystem::path(name);
  if (!exists(plain)) return plain;
  for (unsigned number = 1; number <= MAX_DOWNLOAD_NUMBER; ++number) {
    std::filesystem::path candidate = downloads_dir / numbered_download_name(name, number);
    if (!exists(candidate)) return candidate;
  }
  // Handing over a taken name would cost the file that stands there.
  return std::nullopt;
}

std::optional<std::filesystem::path> download_destination(const std::filesystem::path& downloads_dir,
                                                          const std::filesystem::path& proposed_destination,
                                                          const url::Url& url, const PathExists& exists) {
  const std::string name = clean_download_name(raw_download_name(proposed_destination, url));
  return choose_download_path(downloads_dir, name, exists);
}

std::optional<std::filesystem::path> download_to_reveal(
    bool succeeded, const std::optional<std::filesystem::path>& reported,
    const std::optional<std::filesystem::path>& recorded) {
  if (!succeeded) return std::nullopt;
  if (reported) return reported;
  return recorded;
}

bool is_download_allowed(const url::Url& home_url, const std::optional<url::Url>& initiator,
                         bool user_gesture) {
  return user_gesture || (initiator && is_same_origin(home_url, *initiator));
}

}  // namespace dulvo::policy
