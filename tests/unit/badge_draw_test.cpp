#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "badge/badge.h"

namespace dulvo::badge {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr Pixel kBadgeRed{237, 66, 69, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kTransparent{0, 0, 0, 0};

// A stand-in for the window icon: a colour gradient, opaque, with transparent corners, and with no
// opaque white pixel anywhere, so every white pixel in a result comes from the badge's text.
Image make_icon(std::uint32_t width, std::uint32_t height) {
  Image icon{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool corner = (x < 3 || x + 3 >= width) && (y < 3 || y + 3 >= height);
      const std::size_t i = (std::size_t{y} * width + x) * 4;
      icon.rgba[i + 0] = corner ? 0 : static_cast<std::uint8_t>(20 + x * 200 / width);
      icon.rgba[i + 1] = corner ? 0 : static_cast<std::uint8_t>(40 + y * 180 / (height == 0 ? 1 : height));
      icon.rgba[i + 2] = corner ? 0 : 128;
      icon.rgba[i + 3] = corner ? 0 : 255;
    }
  }
  return icon;
}

Image filled_icon(std::uint32_t width, std::uint32_t height, Pixel fill) {
  Image icon{{}, width, height};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    icon.rgba.insert(icon.rgba.end(), fill.begin(), fill.end());
  return icon;
}

// Arbitrary but repeatable bytes, alpha included.
Image noise_icon(std::uint32_t width, std::uint32_t height) {
  Image icon{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  std::uint32_t state = 12345;
  for (auto& byte : icon.rgba) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return icon;
}

Pixel pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

void set_pixel(Image& image, std::uint32_t x, std::uint32_t y, Pixel p) {
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  for (std::size_t c = 0; c < 4; ++c) image.rgba[i + c] = p[c];
}

std::string show(Pixel p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
         std::to_string(p[3]);
}

// The block font as drawn, one picture per character; '#' is a lit cell.
std::array<const char*, 5> glyph_picture(char c) {
  switch (c) {
    case '0':
      return {"###", "#.#", "#.#", "#.#", "###"};
    case '1':
      return {".#.", "##.", ".#.", ".#.", "###"};
    case '2':
      return {"###", "..#", "###", "#..", "###"};
    case '3':
      return {"###", "..#", "###", "..#", "###"};
    case '4':
      return {"#.#", "#.#", "###", "..#", "..#"};
    case '5':
      return {"###", "#..", "###", "..#", "###"};
    case '6':
      return {"###", "#..", "###", "#.#", "###"};
    case '7':
      return {"###", "..#", "..#", "..#", "..#"};
    case '8':
      return {"###", "#.#", "###", "#.#", "###"};
    case '9':
      return {"###", "#.#", "###", "..#", "###"};
    default:
      return {"...", ".#.", "###", ".#.", "..."};
  }
}

using PixelSet = std::set<std::pair<std::int64_t, std::int64_t>>;  // (x, y)

// The pixels a text covers when its top-left corner is (x0, y0) and each font cell is s x s
// pixels, characters four cells apart; only those inside a width x height image.
PixelSet text_pixels(const std::string& text, std::int64_t x0, std::int64_t y0, std::int64_t s,
                     std::int64_t width, std::int64_t height) {
  PixelSet lit;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto picture = glyph_picture(text[k]);
    for (std::int64_t row = 0; row < 5; ++row) {
      for (std::int64_t col = 0; col < 3; ++col) {
        if (picture[static_cast<std::size_t>(row)][col] != '#') continue;
        for (std::int64_t dy = 0; dy < s; ++dy) {
          for (std::int64_t dx = 0; dx < s; ++dx) {
            const std::int64_t x = x0 + static_cast<std::int64_t>(k) * 4 * s + col * s + dx;
            const std::int64_t y = y0 + row * s + dy;
            if (x >= 0 && x < width && y >= 0 && y < height) lit.insert({x, y});
          }
        }
      }
    }
  }
  return lit;
}

PixelSet white_pixels(const Image& image) {
  PixelSet white;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (pixel_at(image, x, y) == kWhite) white.insert({x, y});
    }
  }
  return white;
}

// Pixel centres measured against the disc of the 32x32 icon (radius 0.34 x 32, touching the right
// and bottom edges), in double precision: only pixels well clear of the anti-aliased rim are judged.
constexpr double kRadius32 = 10.88;
constexpr double kCentre32 = 32 - kRadius32;
double centre_distance_32(std::uint32_t x, std::uint32_t y) {
  return std::hypot(x + 0.5 - kCentre32, y + 0.5 - kCentre32);
}

// ---------------------------------------------------------------------------------------------
// Anti-aliased rim of the 32x32 icon: exact bytes for known pixels over known backgrounds.

struct RimCase {
  std::uint32_t x;
  std::uint32_t y;
  Pixel before;
  Pixel after;
};

TEST(DrawBadgeRim, KnownPixelsOfThe32x32IconBlendToExactBytes) {
  const RimCase cases[] = {
      // column 10 of row 20, coverage 0.7419185638427734
      {10, 20, kTransparent, {237, 66, 69, 189}},
      {10, 20, {255, 255, 255, 255}, {242, 115, 117, 255}},
      {10, 20, {0, 0, 255, 128}, {202, 56, 97, 222}},
      // column 17 of row 10, coverage 0.15998363494873047
      {17, 10, kTransparent, {237, 66, 69, 41}},
      {17, 10, {255, 255, 255, 255}, {252, 225, 225, 255}},
  };
  for (const std::uint32_t count : {1u, 5u, 10u}) {
    for (const auto& c : cases) {
      Image icon = make_icon(32, 32);
      set_pixel(icon, c.x, c.y, c.before);
      const Image out = draw_badge(icon, count);
      EXPECT_EQ(show(pixel_at(out, c.x, c.y)), show(c.after))
          << "pixel (" << c.x << ", " << c.y << ") over " << show(c.before) << ", count " << count;
    }
  }
}

// Pixels where one rounding more or less moves a byte, worked out step by step in single precision
// apart from this code: they come out differently when a multiply-add is fused (a build with FMA
// contraction), when the square root runs in double precision, or when halves round to even.
TEST(DrawBadgeRim, RoundingSensitivePixelsMatchSinglePrecisionSteps) {
  const RimCase cases[] = {
      {30, 27, {9, 246, 4, 12}, {110, 167, 33, 21}},    // fused multiply-add; halves to even
      {30, 27, {76, 179, 38, 4}, {189, 100, 60, 13}},   // fused multiply-add
      {27, 30, {57, 198, 28, 12}, {137, 140, 46, 21}},  // halves to even
      {29, 13, {93, 162, 46, 23}, {149, 125, 55, 35}},  // halves to even
      {21, 10, {0, 255, 0, 99}, {210, 87, 61, 216}},    // square root in double precision
  };
  for (const auto& c : cases) {
    const Image out = draw_badge(filled_icon(32, 32, c.before), 10);
    EXPECT_EQ(show(pixel_at(out, c.x, c.y)), show(c.after))
        << "pixel (" << c.x << ", " << c.y << ") over " << show(c.before);
  }
}

TEST(DrawBadgeRim, DiscStartsAtColumnAndRowTen) {
  const Image icon = make_icon(32, 32);
  const Image out = draw_badge(icon, 3);
  bool column_10_changed = false;
  bool row_10_changed = false;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const bool changed = pixel_at(out, x, y) != pixel_at(icon, x, y);
      if (x < 10 || y < 10) {
        EXPECT_FALSE(changed) << "pixel (" << x << ", " << y << ") lies outside the disc";
      }
      column_10_changed |= (x == 10 && changed);
      row_10_changed |= (y == 10 && changed);
    }
  }
  EXPECT_TRUE(column_10_changed);
  EXPECT_TRUE(row_10_changed);
}

// Inside the rim the disc replaces the pixel, whatever it was; beyond it the pixel is untouched.
TEST(DrawBadgeRim, FullyCoveredPixelsAreBadgeRedAndUncoveredOnesKeepTheirBytes) {
  const std::pair<const char*, Image> icons[] = {
      {"gradient", make_icon(32, 32)},
      {"transparent", filled_icon(32, 32, kTransparent)},
      {"translucent blue", filled_icon(32, 32, {0, 0, 255, 128})},
      {"noise", noise_icon(32, 32)},
  };
  for (const auto& [name, icon] : icons) {
    for (const std::uint32_t count : {7u, 10u}) {
      const Image out = draw_badge(icon, count);
      const PixelSet text = text_pixels(count <= 9 ? "7" : "9+", count <= 9 ? 18 : 14, 16, 2, 32, 32);
      for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
          if (text.count({x, y}) != 0) continue;
          const double d = centre_distance_32(x, y);
          if (d < kRadius32 - 0.51) {
            EXPECT_EQ(show(pixel_at(out, x, y)), show(kBadgeRed)) << name << " (" << x << ", " << y << ")";
          } else if (d > kRadius32 + 0.51) {
            EXPECT_EQ(show(pixel_at(out, x, y)), show(pixel_at(icon, x, y)))
                << name << " (" << x << ", " << y << ")";
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The text: which characters, where, at what scale.

struct TextCase {
  std::uint32_t count;
  std::string text;
};

TEST(DrawBadgeText, CountsShowTheirDigitOrNinePlusOn32x32) {
  const TextCase cases[] = {
      {1, "1"},
      {2, "2"},
      {3, "3"},
      {4, "4"},
      {5, "5"},
      {6, "6"},
      {7, "7"},
      {8, "8"},
      {9, "9"},
      {10, "9+"},
      {11, "9+"},
      {99, "9+"},
      {1000, "9+"},
      {4294967295u, "9+"},
      // never asked for by the tray (it shows the plain icon at 0), but drawn like any digit
      {0, "0"},
  };
  const std::pair<const char*, Image> icons[] = {
      {"gradient", make_icon(32, 32)},
      {"transparent", filled_icon(32, 32, kTransparent)},
  };
  for (const auto& [name, icon] : icons) {
    for (const auto& c : cases) {
      const Image out = draw_badge(icon, c.count);
      // One character starts at column 18, two at column 14; the text spans rows 16 to 25.
      const std::int64_t x0 = c.text.size() == 1 ? 18 : 14;
      EXPECT_EQ(white_pixels(out), text_pixels(c.text, x0, 16, 2, 32, 32))
          << name << ", count " << c.count << " should read \"" << c.text << "\"";
    }
  }
}

// Glyph cells are solid: each neighbour of a lit cell inside the text box is plain badge red, with
// no grey in between.
TEST(DrawBadgeText, GlyphEdgesAreNotSmoothed) {
  const Image out = draw_badge(filled_icon(32, 32, kTransparent), 10);
  const PixelSet text = text_pixels("9+", 14, 16, 2, 32, 32);
  for (std::uint32_t y = 15; y <= 26; ++y) {
    for (std::uint32_t x = 13; x <= 28; ++x) {
      const Pixel expected = text.count({x, y}) != 0 ? kWhite : kBadgeRed;
      EXPECT_EQ(show(pixel_at(out, x, y)), show(expected)) << "(" << x << ", " << y << ")";
    }
  }
}

struct PlacementCase {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t count;
  std::string text;
  std::int64_t x0;  // top-left corner of the text, may lie outside the image
  std::int64_t y0;
  std::int64_t scale;
};

// Scale and position follow the icon's size; whatever falls outside the image is cut off.
TEST(DrawBadgeText, TextScalesAndIsClippedWithTheImageSize) {
  const PlacementCase cases[] = {
      {64, 64, 10, "9+", 28, 32, 4}, {128, 128, 9, "9", 71, 62, 9},
      {33, 17, 3, "3", 19, 1, 2},  // wide and short: the disc is cut at the top
      {7, 7, 8, "8", 3, 2, 1},     // the scale never drops below one pixel
      {7, 7, 42, "9+", 1, 2, 1},   // the plus loses its right column to the edge
      {3, 40, 2, "2", 0, 36, 1},   // the last glyph row lies below the image
      {1, 1, 5, "5", -1, -2, 1},   // only the centre of row 2 lands on the one pixel
      {1, 1, 7, "7", -1, -2, 1},   // ... and 7 has no cell there
  };
  for (const auto& c : cases) {
    const Image icon = make_icon(c.width, c.height);
    const Image out = draw_badge(icon, c.count);
    EXPECT_EQ(white_pixels(out), text_pixels(c.text, c.x0, c.y0, c.scale, c.width, c.height))
        << c.width << "x" << c.height << ", count " << c.count;
  }
}

TEST(DrawBadgeText, GlyphPixelsAreOpaqueWhiteWhereTheDiscDoesNotReach) {
  // On 7x7 the digit's top-left cell sits on the rim and its top row above the disc's reach.
  const Image icon = filled_icon(7, 7, kTransparent);
  const Image out = draw_badge(icon, 8);
  for (std::uint32_t x = 3; x <= 5; ++x) {
    EXPECT_EQ(show(pixel_at(out, x, 2)), show(kWhite)) << "(" << x << ", 2)";
  }
}

// ---------------------------------------------------------------------------------------------
// Shape of the result, the untouched input, and inputs that do not fit the usual mould.

struct ShapeCase {
  std::uint32_t width;
  std::uint32_t height;
};

TEST(DrawBadgeShape, ResultHasTheIconsShapeAndTheIconIsUnchanged) {
  const ShapeCase cases[] = {{32, 32}, {33, 17}, {17, 33}, {7, 7}, {2, 1},
                             {1, 2},   {1, 1},   {0, 0},   {5, 0}, {256, 256}};
  for (const auto& c : cases) {
    for (const std::uint32_t count : {1u, 10u}) {
      const Image icon = make_icon(c.width, c.height);
      const Image before = icon;
      const Image out = draw_badge(icon, count);
      EXPECT_EQ(out.width, c.width);
      EXPECT_EQ(out.height, c.height);
      EXPECT_EQ(out.rgba.size(), icon.rgba.size()) << c.width << "x" << c.height;
      EXPECT_EQ(icon, before) << c.width << "x" << c.height;
    }
  }
}

TEST(DrawBadgeShape, BorrowedPixelsAreReadNotWritten) {
  const std::vector<std::uint8_t> storage = make_icon(32, 32).rgba;  // as the icon in read-only data
  const Image out = draw_badge(ImageView{std::span<const std::uint8_t>(storage), 32, 32}, 4);
  EXPECT_EQ(storage, make_icon(32, 32).rgba);
  ASSERT_EQ(out.rgba.size(), storage.size());
  EXPECT_NE(out.rgba, storage);
}

TEST(DrawBadgeShape, ZeroWidthGivesAnUnchangedCopy) {
  // No row can be formed without a pixel in it, even if the buffer holds bytes.
  const Image icon{{1, 2, 3, 4, 5, 6, 7, 8}, 0, 2};
  EXPECT_EQ(draw_badge(icon, 3), icon);
  const Image empty{{}, 0, 0};
  EXPECT_EQ(draw_badge(empty, 3), empty);
}

// A buffer that disagrees with width x height is painted over the whole rows it holds and no
// further; the rows it does hold come out as they would for a well-formed icon.
TEST(DrawBadgeShape, MismatchedBufferPaintsOnlyTheRowsItHolds) {
  const Image full_icon = make_icon(32, 32);
  const Image full = draw_badge(full_icon, 10);
  const std::size_t row_bytes = 32 * 4;

  struct Case {
    const char* name;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"20 rows", 20 * row_bytes},
      {"20 rows and a partial pixel", 20 * row_bytes + 3},
      {"20 rows and a partial row", 20 * row_bytes + 50},
      {"half a row", 64},
      {"one byte", 1},
      {"empty", 0},
      {"32 rows and a partial pixel", 32 * row_bytes + 7},
      {"40 rows", 40 * row_bytes},
  };
  for (const auto& c : cases) {
    Image icon = noise_icon(32, 41);
    icon.height = 32;
    icon.rgba.resize(c.bytes);
    for (std::size_t i = 0; i < std::min(c.bytes, full_icon.rgba.size()); ++i)
      icon.rgba[i] = full_icon.rgba[i];
    const Image before = icon;

    const Image out = draw_badge(icon, 10);
    ASSERT_EQ(out.rgba.size(), c.bytes) << c.name;
    EXPECT_EQ(out.height, 32u) << c.name;
    EXPECT_EQ(icon, before) << c.name;
    const std::size_t painted = c.bytes / row_bytes * row_bytes;
    for (std::size_t i = 0; i < c.bytes; ++i) {
      // Whole rows within the icon's height match the well-formed result; rows below it lie
      // beyond the disc's reach and, like any trailing bytes, are copied as they are.
      const std::uint8_t expected = i < painted && i < full.rgba.size() ? full.rgba[i] : before.rgba[i];
      ASSERT_EQ(out.rgba[i], expected) << c.name << ", byte " << i;
    }
  }
}

// A size that claims far more pixels than the buffer holds must not make the renderer walk them.
TEST(DrawBadgeShape, HugeSizeOverATinyBufferReturnsPromptly) {
  const ShapeCase cases[] = {
      {4'000'000'000u, 1}, {1'000'000, 1'000'000}, {4294967295u, 4294967295u}, {1, 4294967295u}};
  for (const auto& c : cases) {
    const Image icon{{10, 20, 30, 40, 50, 60, 70, 80}, c.width, c.height};
    const auto start = std::chrono::steady_clock::now();
    const Image out = draw_badge(icon, 10);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(1)) << c.width << "x" << c.height;
    EXPECT_EQ(out.rgba.size(), icon.rgba.size());
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
  }
}

}  // namespace
}  // namespace dulvo::badge
