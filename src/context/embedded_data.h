// What the build-time tool tools/embed_assets generates: the compressed files of loader/ and the
// decoded window icon, both in the program's read-only data.
#pragma once

#include <cstdint>
#include <span>

#include "context/assets.h"

namespace dulvo::context::generated {

inline constexpr std::uint32_t WINDOW_ICON_SIZE = 32;
inline constexpr std::size_t WINDOW_ICON_BYTES = std::size_t{WINDOW_ICON_SIZE} * WINDOW_ICON_SIZE * 4;

// Sorted by key, byte order.
std::span<const AssetEntry> asset_entries();

// icons/32x32.png as rows of straight-alpha RGBA, top to bottom; transparent pixels are 0,0,0,0.
std::span<const std::uint8_t, WINDOW_ICON_BYTES> window_icon_rgba();

}  // namespace dulvo::context::generated
