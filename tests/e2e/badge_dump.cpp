// For the tray tests: writes to standard output the RGBA bytes that the tray icon must show for a
// badge count (argument 1): the window icon with draw_badge's badge, or the plain icon for 0.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "badge/badge.h"
#include "context/embedded_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dulvo_badge_dump COUNT\n", stderr);
    return 2;
  }
  const auto count = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto icon = dulvo::context::generated::window_icon_rgba();
  const std::uint32_t size = dulvo::context::generated::WINDOW_ICON_SIZE;
  std::vector<std::uint8_t> pixels(icon.begin(), icon.end());
  if (count > 0) pixels = dulvo::badge::draw_badge(dulvo::badge::ImageView{icon, size, size}, count).rgba;
  return std::fwrite(pixels.data(), 1, pixels.size(), stdout) == pixels.size() ? 0 : 1;
}
