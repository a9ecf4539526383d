// The tray's count badge: a red disc in the icon's bottom-right corner with the count in white
// 3x5 block digits ("9+" from 10 on), drawn onto a copy of the window icon. A pure function whose
// single-precision arithmetic runs in a fixed order, so every build gives the same pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dulvo::badge {

// 8-bit RGBA pixels, straight (not premultiplied) alpha, rows from top to bottom, `width` pixels a
// row with no gap between rows. Borrowed: the window icon lives in read-only data.
struct ImageView {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The same layout, owning its bytes.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  operator ImageView() const { return {rgba, width, height}; }  // NOLINT: implicit by design

  friend bool operator==(const Image&, const Image&) = default;
};

// Returns a copy of `icon` (same bytes length, width and height) with the badge for `count` drawn
// on it; `icon` itself is not touched. Counts 0 to 9 show their digit, 10 and above "9+" (callers
// that want no badge at 0 use the plain icon instead).
//
// Any input is safe; nothing outside `icon.rgba` is read or written:
// - only the whole rows the buffer holds, (bytes / 4) / width, are painted, so a buffer shorter or
//   longer than width x height x 4 paints fewer or more rows and any trailing partial row or pixel
//   is copied as it is;
// - a width of 0 (which holds no pixel) gives an unchanged copy;
// - glyph pixels falling outside the image, as they do for tiny icons, are skipped.
Image draw_badge(ImageView icon, std::uint32_t count);

}  // namespace dulvo::badge
