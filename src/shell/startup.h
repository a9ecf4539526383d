// Start-up: the one routine that turns the process into the running application.
#pragma once

#include "desktop/instance/single_instance_bus.h"

namespace dulvo::shell {

// Must run on the process's main thread, which becomes the GUI thread. Never returns: the process
// ends inside the run loop with its exit code, or earlier in a fatal stop. `claim` is the launcher's
// hold on the single-instance name (null: no protection); the single-instance facility adopts it.
[[noreturn]] void run(desktop::InstanceClaim* claim);

}  // namespace dulvo::shell
