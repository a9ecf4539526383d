// The self-update as the shell runs it: the background update loop that parks a verified package
// in `Shell` and asks whether to restart, and the application of the parked update when the user
// accepts or when the program exits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/updater.h"
#include "window_shell/app.h"

namespace dulvo::shell {

// A downloaded, verified update waiting to be installed; its package file goes with it.
struct PendingUpdate {
  update::AvailableUpdate update;
  update::StoredPackage package;
};

// Seconds from the start of the loop to the first cycle, and from the end of a cycle to the next.
inline constexpr unsigned FIRST_CHECK_DELAY = 20;
inline constexpr unsigned CHECK_INTERVAL = 21600;

inline constexpr std::string_view UPDATE_PROMPT_TITLE = "تحديث Dulvo Studio";
inline constexpr std::string_view UPDATE_PROMPT_OK = "إعادة التشغيل الآن";
inline constexpr std::string_view UPDATE_PROMPT_CANCEL = "لاحقاً";

// The prompt's message with `version` between the parentheses.
std::string update_prompt_message(std::string_view version);

// Starts the loop as a task of the async run time; it runs for the life of the process.
void run_update_loop(window_shell::App app);

// Takes the parked update (the first caller gets it), sets `quitting`, verifies and installs it,
// and restarts when `restart` is true and the installation succeeded. One installation runs at a
// time: a caller waits for one under way (so the exit does), then finds the slot empty. At an
// exit for a termination signal a deb or rpm package is dropped instead, with no wait: its
// installation would ask the user to authorise it.
void apply_pending_update(window_shell::App& app, bool restart);

// The prompt's answer, on the prompt's own thread.
void on_update_prompt_answer(window_shell::App app, bool accepted);

// The run-event callback: at the Exit event a parked update is installed (without a restart).
void on_run_event(window_shell::App& app, const window_shell::RunEvent& event);

}  // namespace dulvo::shell
