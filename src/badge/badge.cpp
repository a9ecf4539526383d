#include "badge/badge.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

// The pixels must not depend on the compiler or the optimiser: every step below is one IEEE single
// operation, rounded on its own. These catch builds where that cannot hold (the rest is in the
// target's compile options).
static_assert(std::numeric_limits<float>::is_iec559, "the badge needs IEEE 754 single precision");
static_assert(FLT_EVAL_METHOD == 0, "the badge needs float expressions evaluated in float (SSE math)");
#if defined(__FAST_MATH__)
#error "the badge must not be built with -ffast-math"
#endif

namespace dulvo::badge {
namespace {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

constexpr Rgb BADGE_COLOR{237, 66, 69};

// 3x5 block glyphs, rows top to bottom; bit 2 is the left column, bit 0 the right.
using Glyph = std::array<std::uint8_t, 5>;
constexpr std::array<Glyph, 10> BADGE_GLYPHS{{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
}};
constexpr Glyph PLUS_GLYPH{0, 2, 7, 2, 0};  // every character that is not a digit

constexpr std::size_t BYTES_PER_PIXEL = 4;

std::uint8_t to_byte(float v) {
  // round() takes halves away from zero; clamp before converting so the cast is always defined.
  const float rounded = std::clamp(std::round(v), 0.0f, 255.0f);
  return static_cast<std::uint8_t>(rounded);
}

const Glyph& glyph_for(char c) {
  if (c >= '0' && c <= '9') return BADGE_GLYPHS[static_cast<std::size_t>(c - '0')];
  return PLUS_GLYPH;
}

// Blends the disc over every pixel of the first `rows` rows.
void paint_disc(std::span<std::uint8_t> out, std::uint32_t width, std::uint64_t rows, float r, float cx,
                float cy) {
  for (std::uint64_t y = 0; y < rows; ++y) {
    const float dy = (static_cast<float>(y) + 0.5f) - cy;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f) - cx;
      const float d = std::sqrt(dx * dx + dy * dy);
      float a = (r - d) + 0.5f;
      if (a < 0.0f) a = 0.0f;
      if (a > 1.0f) a = 1.0f;
      if (!(a > 0.0f)) continue;

      std::uint8_t* px = out.data() + (y * width + x) * BYTES_PER_PIXEL;
      const float da = static_cast<float>(px[3]) / 255.0f;
      const float inv = 1.0f - a;
      const float oa = inv * da + a;
      const auto blend = [&](std::uint8_t p, std::uint8_t c) {
        return to_byte(((static_cast<float>(p) * da) * inv + static_cast<float>(c) * a) / oa);
      };
      px[0] = blend(px[0], BADGE_COLOR.red);
      px[1] = blend(px[1], BADGE_COLOR.green);
      px[2] = blend(px[2], BADGE_COLOR.blue);
      px[3] = to_byte(oa * 255.0f);
    }
  }
}

// Fills the part of the square [left, left + size) x [top, top + size) that lies in the image.
// Clipping the ranges first (rather than testing each pixel) keeps a huge glyph scale over a
// short buffer from looping over pixels that do not exist.
void fill_white(std::span<std::uint8_t> out, std::uint32_t width, std::uint64_t rows, std::int64_t left,
                std::int64_t top, std::int64_t size) {
  const std::int64_t x_begin = std::max<std::int64_t>(left, 0);
  const std::int64_t x_end = std::min<std::int64_t>(left + size, width);
  const std::int64_t y_begin = std::max<std::int64_t>(top, 0);
  const std::int64_t y_end = std::min<std::int64_t>(top + size, static_cast<std::int64_t>(rows));
  if (x_begin >= x_end || y_begin >= y_end) return;
  for (auto y = static_cast<std::uint64_t>(y_begin); y < static_cast<std::uint64_t>(y_end); ++y) {
    std::uint8_t* row = out.data() + y * width * BYTES_PER_PIXEL;
    std::fill(row + static_cast<std::uint64_t>(x_begin) * BYTES_PER_PIXEL,
              row + static_cast<std::uint64_t>(x_end) * BYTES_PER_PIXEL, std::uint8_t{255});
  }
}

}  // namespace

Image draw_badge(ImageView icon, std::uint32_t count) {
  Image out{std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), icon.width, icon.height};
  // A zero-width image holds no pixel; there is nothing to draw on.
  if (icon.width == 0) return out;

  const std::uint32_t width = icon.width;
  const float r = 0.34f * static_cast<float>(width);
  const float cx = static_cast<float>(width) - r;
  const float cy = static_cast<float>(icon.height) - r;
  // Rows come from the buffer, not from `height`, so a mismatched buffer is never overrun.
  const std::uint64_t rows = (out.rgba.size() / BYTES_PER_PIXEL) / width;

  paint_disc(out.rgba, width, rows, r, cx, cy);

  const char digit_text[2] = {static_cast<char>('0' + count % 10), '\0'};
  const char* text = count <= 9 ? digit_text : "9+";
  const std::uint64_t n = count <= 9 ? 1 : 2;

  float scale = std::floor((r * 1.1f) / 5.0f);
  if (scale < 1.0f) scale = 1.0f;
  const auto s = static_cast<std::uint64_t>(scale);

  const std::uint64_t tw = (4 * n - 1) * s;
  const auto x0 = static_cast<std::int64_t>(std::round(cx - static_cast<float>(tw) * 0.5f));
  const auto y0 = static_cast<std::int64_t>(std::round(cy - static_cast<float>(5 * s) * 0.5f));

  const auto step = static_cast<std::int64_t>(s);
  for (std::uint64_t k = 0; k < n; ++k) {
    const Glyph& glyph = glyph_for(text[k]);
    for (std::int64_t row = 0; row < 5; ++row) {
      for (std::int64_t col = 0; col < 3; ++col) {
        if ((glyph[static_cast<std::size_t>(row)] & (4 >> col)) == 0) continue;
        fill_white(out.rgba, width, rows, x0 + static_cast<std::int64_t>(k) * 4 * step + col * step,
                   y0 + row * step, step);
      }
    }
  }
  return out;
}

}  // namespace dulvo::badge
