// The hooks a window's owner attaches to its web view: what the window may load, where the pop-ups
// its pages ask for go, and where downloads are saved. Engine-neutral: hooks see parsed URLs only (a
// URL the parser rejects proceeds as the engine would), and a hook that throws refuses.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "url/url.h"

namespace dulvo::platform {

// true: the web view loads the URL; false: the navigation is cancelled. The load of one of the
// page's frame elements from its source address is not asked about.
using NavigationHook = std::function<bool(const url::Url&)>;

enum class NewWindowResponse {
  Allow,  // the window shell opens the pop-up in a window of its own
  Deny,   // nothing opens
};
using NewWindowHook = std::function<NewWindowResponse(const url::Url&)>;

// A download of the window's web view asks where to save the file. `destination` holds the
// window shell's proposal (the Downloads folder, else the home folder, joined with the suggested
// name); whatever the hook leaves there is where the file is written. Nothing there is ever
// replaced: a destination that is taken fails the download.
struct DownloadRequested {
  url::Url url;
  std::filesystem::path destination;
};

// The download has ended. `success` is true only when the whole file arrived.
struct DownloadFinished {
  url::Url url;
  std::optional<std::filesystem::path> path;  // where it was written, when the engine says
  bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;
// For a request, false cancels the download; for a finish the answer has no effect.
using DownloadHook = std::function<bool(DownloadEvent&)>;

// The label of the n-th pop-up window the window shell opens ("popup-1", "popup-2", ...): never
// the label of a window that the application creates itself.
std::string popup_label(unsigned number);

// Whether a navigation to `target` is the load of one of the page's frames: `frame_sources` is a
// JSON array of the source addresses of the frame elements the page holds. Fragments are ignored;
// anything unreadable counts as no match.
bool is_frame_source(const url::Url& target, std::string_view frame_sources);

}  // namespace dulvo::platform
