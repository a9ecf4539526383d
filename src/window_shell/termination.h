// SIGTERM, SIGINT and SIGHUP once the run loop takes them: the first asks the loop for an orderly
// exit; a signal while an exit is already under way, or a first one the loop has not taken up
// by the deadline (the GUI thread is stuck in a call), ends the process at once with the
// signal's own default action. Only an end section (`EndHold`) is waited for first. Seen by a
// watch thread of its own, so a GUI thread that waits cannot swallow them.
#pragma once

#include <chrono>
#include <functional>

namespace dulvo::window_shell {

// How long the loop has to take a first signal up.
inline constexpr std::chrono::milliseconds SIGNAL_DEADLINE{5000};

// Installs the handlers and starts the watch thread; once per process, later calls do nothing.
// Before this the signals keep their default action. `deliver` runs on the watch thread with
// each first signal and must hand it to the loop (which then calls `signal_taken_up`).
void watch_termination_signals(std::function<void(int signal)> deliver,
                               std::chrono::milliseconds deadline = SIGNAL_DEADLINE);

// The loop has taken the first signal up: its orderly exit goes on without a deadline, but any
// later signal ends the process. Any thread.
void signal_taken_up();

// An orderly exit has been asked for: from now on a termination signal ends the process at once.
// Any thread.
void exit_under_way();

// A bounded section that must not be cut (putting a new program image in place): a signal's end
// waits for every hold to go. Any thread; a hold taken while the end is already on its way
// waits for it.
class EndHold {
 public:
  EndHold();
  ~EndHold();
  EndHold(const EndHold&) = delete;
  EndHold& operator=(const EndHold&) = delete;
};

}  // namespace dulvo::window_shell
