/*
 * Looks up the `Shell` record kept in the window shell's state registry.
 */
#include "shell/shell_state.h"

namespace dulvo::shell {

Shell& shell_state(const window_shell::App& app) { return app.state<Shell>(); }

}  // namespace dulvo::shell
