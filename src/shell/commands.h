// The command dispatcher: the native end of the five page commands, after the command channel
// has admitted the call through the capability table.
#pragma once

#include "window_shell/channel.h"

namespace dulvo::shell {

// Takes `notify`, `remember_page`, `open_external`, `set_badge` and `start_url` (names compared
// byte for byte) and replies to each exactly once; any other name is left to the window shell.
bool handle_invoke(window_shell::Invocation& invocation);

}  // namespace dulvo::shell
