// Start-up decisions that need no window shell: the `--hidden` flag of the command line.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace dulvo::shell {

inline constexpr std::string_view HIDDEN_FLAG = "--hidden";

// True when any whole argument, the program path included, is exactly "--hidden": no trimming,
// no case folding, no "--hidden=value".
bool has_hidden_flag(std::span<const std::string> args);

}  // namespace dulvo::shell
