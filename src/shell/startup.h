// Start-up: the one routine that turns the process into the running application.
#pragma once

namespace dulvo::shell {

// Must run on the process's main thread, which becomes the GUI thread. Never returns: the process
// ends inside the run loop with its exit code, or earlier in a fatal stop.
[[noreturn]] void run();

}  // namespace dulvo::shell
