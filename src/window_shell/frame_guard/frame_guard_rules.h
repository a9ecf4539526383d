// What the frame guard — the window shell's extension inside the web process — and the window
// shell agree on: the messages they exchange, the pure rules by which the guard tells the top
// frame's document requests from everything else and judges who started a top-frame navigation,
// and the key test by which it keeps unkeyed command-channel requests (and their bodies) at home.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulvo::window_shell::frame_guard {

// The file name of the extension, in the folder "web-extensions" beside the program.
inline constexpr std::string_view EXTENSIONS_FOLDER = "web-extensions";

// Page → window shell: the guard runs in this page (sent once the page exists).
inline constexpr const char* READY_MESSAGE = "dulvo-frame-guard-ready";
// Window shell → page: guard this page's top frame from now on.
inline constexpr const char* GUARD_MESSAGE = "dulvo-frame-guard-guard";
// Window shell → page, (sb): the top frame may load this address (without its fragment); when the
// flag is set, only if the top document started the navigation.
inline constexpr const char* APPROVE_MESSAGE = "dulvo-frame-guard-approve";
// Page → window shell, (sb): a top-frame load of this address was stopped before it was sent; the
// flag says whether the top document started it.
inline constexpr const char* REFUSED_MESSAGE = "dulvo-frame-guard-refused";

// The command channel's scheme and the request header that carries the invocation key (the
// channel's own names, which it checks against these).
inline constexpr std::string_view CHANNEL_SCHEME = "dulvo-ipc";
inline constexpr std::string_view CHANNEL_KEY_HEADER = "Dulvo-Ipc-Key";
// The web process's initialisation data, "(s)": the invocation key. The key reaches the guard
// this way only, before any page exists; nothing a page can reach carries it.
inline constexpr const char* KEY_DATA_TYPE = "(s)";

// Whether a request goes to the command channel (scheme compared without regard to case).
bool is_channel_request(std::string_view uri);

// The key as the guard keeps it: the 64 lower-case hex digits the window shell makes, or nothing
// (then every channel request is refused).
std::optional<std::string> read_invocation_key(std::string_view data);

// Whether a channel request's key header is the invocation key. Without a key of its own the
// guard admits nothing; the test takes the same time whatever the given text holds.
bool carries_invocation_key(std::optional<std::string_view> given, const std::optional<std::string>& key);

// Where a refused top-frame request is pointed instead: a scheme nothing handles, so the load
// fails before anything leaves the machine and the document that was shown stays.
inline constexpr std::string_view REFUSED_SCHEME = "dulvo-refused";

// Run in a world of its own in a page's top frame, so page scripts cannot bend it: a JSON object
// with the address of the document shown ("href"), whether any frame inside it, at any depth, is
// of another origin ("foreign": the engine refuses another origin's document to this world), and
// the source addresses of the frame elements of the document and of its same-origin frames
// ("sources").
inline constexpr const char* FRAMES_SCRIPT = R"JS((() => {
  let foreign = false;
  const sources = [];
  const walk = (doc, depth) => {
    for (const element of doc.querySelectorAll("iframe, frame, object, embed")) {
      const source = element.localName === "object" ? element.data : element.src;
      if (source) sources.push(String(source));
    }
    const w = doc.defaultView;
    for (let i = 0; w && i < w.frames.length; i++) {
      let inner = null;
      try { inner = w.frames[i].document; } catch (e) {}
      if (!inner) { foreign = true; continue; }
      if (depth < 16) walk(inner, depth + 1);
    }
  };
  walk(document, 0);
  return JSON.stringify({href: location.href, foreign: foreign, sources: sources});
})())JS";
inline constexpr const char* SCRIPT_WORLD = "dulvo-frame-guard";

// What FRAMES_SCRIPT reports. Anything unreadable reads as the worse case: frames of other
// origins present, no sources, no address.
struct FramesReport {
  std::string href;
  bool foreign = true;
  std::vector<std::string> sources;
};
FramesReport read_frames_report(std::string_view json);

// Whether one of the reported frame elements has `target` as its source (fragments aside). It
// only chooses between two safe courses — leave a navigation to the frame guard, or refuse it in
// every frame — never what the top frame loads.
bool names_frame_source(const FramesReport& report, std::string_view target);

// The address as approvals are matched: without its fragment, which no request carries.
std::string without_fragment(std::string_view uri);

// Whether a request is the top frame's document. The engine marks http(s) requests with
// Sec-Fetch-Dest ("document" only for the top frame); a request without it (other schemes) is
// the top frame's when it asks for the address the page is loading.
bool is_top_document_request(std::optional<std::string_view> fetch_dest, std::string_view uri,
                             std::string_view page_uri);

// Whether the top document (or a frame of its own origin) started a top-frame navigation. The
// engine's Referer names the starting document and cannot be forged to another origin, only
// left out; without it, only a page that holds no frame of another origin is sure to have
// started the navigation itself.
bool started_by_top_document(std::optional<std::string_view> referer, std::string_view top_href,
                             bool holds_foreign_frames);

}  // namespace dulvo::window_shell::frame_guard
