// The download hook of every web view of the program (window `main` and its pop-ups): picks a
// clean, free name in the Downloads folder when a download is requested, and shows the file in
// the file manager once it has arrived.
#pragma once

#include "window_shell/app.h"
#include "window_shell/web_hooks.h"

namespace dulvo::shell {

// True: the download goes ahead, and a requested event's destination is where the file goes.
// False (a request only) when the name and all its numbered forms are taken, or when a document of
// another origin started the download without a user gesture: the download is cancelled.
bool handle_download(const window_shell::App& app, window_shell::DownloadEvent& event);

// The hook for window `main`'s settings; it owns an application handle.
window_shell::DownloadHook download_hook(window_shell::App app);

}  // namespace dulvo::shell
