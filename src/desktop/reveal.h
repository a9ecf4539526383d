// Shows a file selected in the desktop's file manager, over the session bus: the file manager's
// own "ShowItems", and when that fails the desktop portal's "OpenDirectory", which opens the
// folder holding the file. Nothing waits on the GUI thread: the calls go out asynchronously.
#pragma once

#include <filesystem>
#include <functional>

#include "common/result.h"

namespace dulvo::desktop {

// Receives the outcome on the main context of the thread that asked.
using RevealDone = std::function<void(Status)>;

// Fails at once when `path` is not absolute or has no file URI; otherwise the request is on its
// way and `done` (when given) gets its outcome: success when either service accepted it, else an
// error naming both failures.
Status reveal_item_in_dir(const std::filesystem::path& path, RevealDone done = {});

}  // namespace dulvo::desktop
