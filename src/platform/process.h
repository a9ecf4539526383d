// The running process as the operating system reports it: its command-line arguments and its file.
#pragma once

#include <string>
#include <vector>

namespace dulvo::platform {

// The process's arguments as the kernel holds them, the program path first; empty when they
// cannot be read. Arguments are byte strings: nothing is decoded.
std::vector<std::string> process_arguments();

// The program's own file as the desktop started it: the image file that the image runtime names in
// APPIMAGE when it is set, else the running executable. Empty when neither can be found.
std::string own_program_file();

}  // namespace dulvo::platform
