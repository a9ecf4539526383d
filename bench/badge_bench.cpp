#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "badge/badge.h"

namespace {

// The tray redraws the badge on every count change, always from the 32x32 window icon.
dulvo::badge::Image window_sized_icon() {
  dulvo::badge::Image icon{std::vector<std::uint8_t>(32 * 32 * 4), 32, 32};
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = static_cast<std::uint8_t>(i);
    icon.rgba[i + 1] = static_cast<std::uint8_t>(i >> 4);
    icon.rgba[i + 2] = 128;
    icon.rgba[i + 3] = 255;
  }
  return icon;
}

void draw_badge(benchmark::State& state) {
  const dulvo::badge::Image icon = window_sized_icon();
  const auto count = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    dulvo::badge::Image out = dulvo::badge::draw_badge(icon, count);
    benchmark::DoNotOptimize(out.rgba.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(draw_badge)->Arg(5)->Arg(10);

}  // namespace
