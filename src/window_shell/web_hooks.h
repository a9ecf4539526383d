// The hooks a window's owner attaches to its web view: what the window may load, where the pop-ups
// its pages ask for go, and where downloads are saved. Engine-neutral: hooks see parsed URLs only (a
// URL the parser rejects is refused), and a hook that throws refuses.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "url/url.h"

namespace dulvo::window_shell {

// The answer about a navigation of the window's top frame. `load` true: the web view loads the
// URL. Otherwise the navigation is refused, and `on_refused` (when set) does what refusing means
// beyond that — hand the URL to the system, say. The window shell calls it only for a navigation
// that a user gesture started, or that the top document (or a frame of its origin) started;
// never for one that a frame of another origin started, nor for a frame's own navigations.
struct NavigationAnswer {
  bool load = false;
  std::function<void()> on_refused;
};

// Asked without side effects, possibly before the window shell knows which frame navigates: the
// answer is for the top frame. A sub-frame's own navigations load in the frame under the web's
// rules unless a user gesture started them; then the answer counts for them as well.
using NavigationHook = std::function<NavigationAnswer(const url::Url&)>;

// What the window shell's pop-up windows that a window opens may load: true loads, false refuses
// the navigation (of any of the pop-up's frames) and nothing more happens. A URL the parser
// rejects is refused without asking.
using PopupNavigationHook = std::function<bool(const url::Url&)>;

enum class NewWindowResponse {
  Allow,  // the window shell opens the pop-up in a window of its own
  Deny,   // nothing opens
};
using NewWindowHook = std::function<NewWindowResponse(const url::Url&)>;

// A download of the window's web view asks where to save the file. `destination` holds the
// window shell's proposal (the Downloads folder, else the home folder, joined with the suggested
// name); whatever the hook leaves there is where the file is written. Nothing there is ever
// replaced: a destination that is taken fails the download.
// `initiator` is the document that started the download as the engine names it (its Referer,
// or for a blob: URL the URL itself, whose origin is its maker's), when it names one;
// `user_gesture` whether a user gesture started it.
struct DownloadRequested {
  url::Url url;
  std::filesystem::path destination;
  std::optional<url::Url> initiator;
  bool user_gesture = false;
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

}  // namespace dulvo::window_shell
