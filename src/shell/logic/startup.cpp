#include "shell/logic/startup.h"

#include <algorithm>

namespace dulvo::shell {

bool has_hidden_flag(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == HIDDEN_FLAG; });
}

}  // namespace dulvo::shell
