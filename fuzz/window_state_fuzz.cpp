// Fuzzes the window-state file reader with arbitrary bytes. Whatever it accepts must write back
// to a text that reads as the same cache, and that text must be stable under a second round.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/logic/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cache = dulvo::desktop::read_window_state_file(text);
  if (!cache) return 0;
  const std::string written = dulvo::desktop::write_window_state_file(*cache);
  auto again = dulvo::desktop::read_window_state_file(written);
  if (!again || *again != *cache) __builtin_trap();
  if (dulvo::desktop::write_window_state_file(*again) != written) __builtin_trap();
  return 0;
}
