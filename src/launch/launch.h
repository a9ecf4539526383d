// The launcher: the program's entry, linked against GIO alone. It answers --help and --version,
// decides the single-instance hand-off, and only as the first instance loads the rest of the
// program (GTK, WebKit and everything over them) from its private library and enters it.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "desktop/instance/single_instance_bus.h"

namespace dulvo::launch {

// The application identifier, needed before the application context exists; it equals the
// built-in configuration's (a unit test holds the two together).
inline constexpr std::string_view IDENTIFIER = "art.dulvopelke.studio";

// The private library that holds the rest of the program, and its one entry.
inline constexpr std::string_view APP_LIBRARY = "libdulvo-studio-app.so";
inline constexpr std::string_view APP_ENTRY = "dulvo_studio_app_main";
// The entry gets the launcher's claim on the instance name (null: no single-instance protection);
// the claim lives as long as the process. It never returns.
using AppEntry = void(desktop::InstanceClaim* claim);

// Where the library may be, in order: beside the program (the build tree), then in
// "lib/dulvo-studio/app" beside the folder that holds it (the install tree). A folder of its own
// below lib/dulvo-studio: a shared object right under lib/<name> makes CPack add ldconfig calls
// to the package's scripts, which a private module does not need.
std::vector<std::filesystem::path> app_library_candidates(const std::filesystem::path& program);

// The program's whole launch. Returns the exit code of a launch that ends here (a hand-off);
// stops the process with a message on a failed hand-off or an unloadable library.
int launch(int argc, char** argv);

}  // namespace dulvo::launch
