// The download hook of window `main`: picks a clean, free name in the Downloads folder when a
// download is requested, and shows the file in the file manager once it has arrived.
#pragma once

#include "platform/app.h"
#include "platform/web_hooks.h"

namespace dulvo::shell {

// Always true: the download goes ahead. A requested event's destination is where the file goes.
bool handle_download(const platform::App& app, platform::DownloadEvent& event);

// The hook for window `main`'s settings; it owns an application handle.
platform::DownloadHook download_hook(platform::App app);

}  // namespace dulvo::shell
