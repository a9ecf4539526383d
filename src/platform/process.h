// The running process as the operating system reports it: its command-line arguments.
#pragma once

#include <string>
#include <vector>

namespace dulvo::platform {

// The process's arguments as the kernel holds them, the program path first; empty when they
// cannot be read. Arguments are byte strings: nothing is decoded.
std::vector<std::string> process_arguments();

}  // namespace dulvo::platform
