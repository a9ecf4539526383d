// The two informational options, --help (-h) and --version (-V): recognised among the arguments and
// answered on standard output before the program touches GTK, the session bus or any file. Every
// other argument is left to the program.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dulvo::cli {

enum class InfoRequest { Help, Version };

// The first argument after the program path that is exactly "--help", "-h", "--version" or "-V".
std::optional<InfoRequest> info_request(std::span<const std::string_view> args);

std::string_view help_text();
std::string version_text();

// Answers an informational option if `argv` holds one: writes its text to `out` and gives the exit
// code (0, or 1 when the text could not be written). Nothing when there is none.
std::optional<int> answer_info_request(int argc, const char* const* argv, std::FILE* out);

}  // namespace dulvo::cli
