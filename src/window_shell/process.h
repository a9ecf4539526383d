// The running process as the operating system reports it: its command-line arguments and the
// file it runs from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace dulvo::window_shell {

// The process's arguments as the kernel holds them, the program path first; empty when they
// cannot be read. Arguments are byte strings: nothing is decoded.
std::vector<std::string> process_arguments();

// The running executable (/proc/self/exe).
Result<std::filesystem::path> executable_path();

// The file the desktop should start: the application image named by $APPIMAGE when the program
// runs from one (the executable is then inside its temporary mount), else the executable.
Result<std::filesystem::path> program_path();

}  // namespace dulvo::window_shell
