#include "launch/launch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "window_shell/logic/files.h"

namespace dulvo::launch {
namespace {

// The same stop as the rest of the program's fatal stops.
[[noreturn]] void stop(const std::string& message) { window_shell::stop_process(message); }

std::filesystem::path app_library_path() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::vector<std::filesystem::path> candidates =
      app_library_candidates(error ? std::filesystem::path("./dulvo-studio") : program);
  for (const std::filesystem::path& candidate : candidates) {
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return candidates.back();  // named in the failure message
}

}  // namespace

std::vector<std::filesystem::path> app_library_candidates(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  return {folder / APP_LIBRARY, folder.parent_path() / "lib" / "dulvo-studio" / "app" / APP_LIBRARY};
}

int launch(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // A second launch's startup token goes to the running instance, which brings its window forward
  // with it; a first instance leaves it in the environment, where GTK takes it up.
  Result<desktop::InstanceDecision> decision =
      desktop::decide_instance(IDENTIFIER, arguments, desktop::launch_startup_token());
  // Worded as the application build words a facility that failed.
  if (!decision)
    stop("failed to start Dulvo Studio: facility single-instance failed to initialise: " + decision.error());
  // Nothing else of this process was set up: no window, no tray, no file.
  if (decision->role == desktop::InstanceRole::HandedOff) return 0;

  const std::filesystem::path library = app_library_path();
  // Lazy, as the dynamic loader binds a program's own libraries: resolving every function of the
  // web engine's libraries up front would cost the first start tens of milliseconds.
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    stop("failed to start Dulvo Studio: cannot load " + library.string() + ": " +
         (why != nullptr ? why : "unknown error"));
  }
  void* symbol = ::dlsym(handle, std::string(APP_ENTRY).c_str());
  if (symbol == nullptr)
    stop("failed to start Dulvo Studio: " + library.string() + " has no entry " + std::string(APP_ENTRY));
  // The claim is handed over for the rest of the process's life.
  reinterpret_cast<AppEntry*>(symbol)(decision->claim.release());
  stop("failed to start Dulvo Studio: the program's entry returned");
}

}  // namespace dulvo::launch
