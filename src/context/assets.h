// The pages the program carries inside itself: a read-only table of Brotli-compressed files,
// built from loader/ at build time, and how a request to the app-local origin picks its entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dulvo::context {

struct AssetEntry {
  std::string_view key;                  // "/" + path below loader/
  std::span<const std::uint8_t> stored;  // a Brotli stream
};

// A view of static entries sorted by key (byte order), so a lookup is a binary search that
// allocates nothing. The generated table is sorted by the tool that writes it.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries);

  // In stored order.
  std::span<const AssetEntry> entries() const { return entries_; }
  // Exact, byte-for-byte key match.
  const AssetEntry* find(std::string_view key) const;

 private:
  std::span<const AssetEntry> entries_;
};

// The table compiled into the program from loader/.
AssetTable embedded_asset_table();

// The entry's decoded bytes; nothing for an unknown key or a stream that does not decode.
// Decodes afresh on every call.
std::optional<std::vector<std::uint8_t>> embedded_assets_get(const AssetTable& table, std::string_view key);

// Brotli-decodes a whole stream (trailing bytes after its end count as an error).
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored);

// A response of the app-local origin.
struct AssetResponse {
  int status = 200;
  std::string media_type;
  std::vector<std::uint8_t> body;
  std::string key;  // the entry served; empty for the 500 answer
};

inline constexpr std::string_view INDEX_KEY = "/index.html";

// Answers one request of the app-local origin. `request_url` is the request's URL text and
// `origin_prefix` the app-local origin's scheme and host as they begin such URLs
// ("dulvo://localhost"). An unknown path falls back to the loader page; only when that is
// missing too the answer is a 500 with a plain-text body.
AssetResponse resolve_asset_request(const AssetTable& table, std::string_view request_url,
                                    std::string_view origin_prefix);

// The key lookups for a request path, in order, before the decode step.
std::vector<std::string> asset_candidate_keys(std::string_view request_url, std::string_view origin_prefix);

// The media type for an entry's name, by its extension.
std::string_view media_type_for(std::string_view name);

}  // namespace dulvo::context
