#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cassert>

#include "context/embedded_data.h"
#include "url/url.h"

namespace dulvo::context {

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {
  assert(std::is_sorted(entries.begin(), entries.end(),
                        [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

AssetTable embedded_asset_table() { return AssetTable(generated::asset_entries()); }

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stored.size());
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::uint8_t chunk[16384];
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT here means a truncated stream: all input was already given.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> embedded_assets_get(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = table.find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decode(entry->stored);
}

std::vector<std::string> asset_candidate_keys(std::string_view request_url, std::string_view origin_prefix) {
  std::string_view text = request_url.substr(0, request_url.find_first_of("?#"));
  std::string_view raw_path;
  if (text.size() > origin_prefix.size() && text.substr(0, origin_prefix.size()) == origin_prefix) {
    raw_path = text.substr(origin_prefix.size());
  }
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  std::string path = url::percent_decode_utf8_lossy(raw_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  return {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string(INDEX_KEY)};
}

AssetResponse resolve_asset_request(const AssetTable& table, std::string_view request_url,
                                    std::string_view origin_prefix) {
  for (std::string& key : asset_candidate_keys(request_url, origin_prefix)) {
    if (auto body = embedded_assets_get(table, key)) {
      AssetResponse response;
      response.media_type = std::string(media_type_for(key));
      response.body = std::move(*body);
      response.key = std::move(key);
      return response;
    }
  }
  AssetResponse missing;
  missing.status = 500;
  missing.media_type = "text/plain";
  constexpr std::string_view message = "The loader page is missing from this build of Dulvo Studio.";
  missing.body.assign(message.begin(), message.end());
  return missing;
}

std::string_view media_type_for(std::string_view name) {
  const auto dot = name.rfind('.');
  const auto slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type TYPES[] = {
      {"html", "text/html"},     {"htm", "text/html"},       {"css", "text/css"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"png", "image/png"},      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},      {"webp", "image/webp"},     {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},   {"txt", "text/plain"},      {"wasm", "application/wasm"},
      {"woff", "font/woff"},     {"woff2", "font/woff2"},    {"ttf", "font/ttf"},
  };
  for (const Type& t : TYPES) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace dulvo::context
