// The page-to-native command channel: pages call `window.__DULVO_IPC__.invoke(command, args)`,
// which reaches native code as a keyed POST on the "dulvo-ipc" scheme. The engine-facing adapter
// only copies the request into `ChannelRequest`; the decisions here are plain code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "url/url.h"

namespace dulvo::window_shell {

class App;
class AppImpl;

inline constexpr std::string_view IPC_SCHEME = "dulvo-ipc";
// Request headers the page bridge sends. The command name is percent-encoded (encodeURIComponent).
inline constexpr std::string_view IPC_KEY_HEADER = "Dulvo-Ipc-Key";
inline constexpr std::string_view IPC_COMMAND_HEADER = "Dulvo-Ipc-Command";

// Who called, as the engine reports it through the request's Origin header.
struct CallerOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Remote;
  // Remote only: the page's origin followed by "/"; absent for an opaque ("null") origin, which
  // matches no grant.
  std::optional<url::Url> url;
};

// The facts an access decision needs. Labels and name are those of the one invocation.
struct AccessRequest {
  std::string_view command;  // as the page sent it
  std::string_view window_label;
  std::string_view webview_label;
  const CallerOrigin& origin;
};

// nothing: allowed; a text: refused, and the text is the page's rejection.
using AccessCheck = std::function<std::optional<std::string>(const AccessRequest&)>;

// The arguments of an invocation, as the page passed them.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};
struct InvalidJson {
  std::string message;  // the JSON reader's error
};
using Payload = std::variant<nlohmann::json, RawBytes, InvalidJson>;

// One reply, exactly once: a JSON result or a rejection text.
struct Reply {
  bool resolved = false;
  nlohmann::json value;   // resolved
  std::string rejection;  // rejected
};

// One call from a page. Copies share the call; the first reply wins and later ones do nothing.
// When the last copy goes away without a reply, the page receives a rejection.
class Invocation {
 public:
  using Responder = std::function<void(Reply)>;

  Invocation(std::string command, Payload payload, CallerOrigin origin, std::string window_label,
             std::string webview_label, std::shared_ptr<AppImpl> app, Responder responder);

  const std::string& command() const;
  const Payload& payload() const;
  // Shortcuts over `payload()`: the JSON arguments (nullptr for raw bytes or invalid JSON).
  const nlohmann::json* json() const;
  bool is_raw_bytes() const;
  const CallerOrigin& origin() const;
  const std::string& window_label() const;
  const std::string& webview_label() const;
  // The application that received the call (an empty handle in tests that have none).
  App app() const;

  // Thread-safe; the reply reaches the page from the GUI thread.
  void resolve(nlohmann::json value);
  void reject(std::string text);
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Returns whether the handler took the command name; a handler that takes it must reply (now or
// later).
using CommandHandler = std::function<bool(Invocation&)>;

// The most bytes of arguments one call may carry: far above what any command needs, low enough
// that no page can make the program hold much for it.
inline constexpr std::size_t IPC_BODY_LIMIT = std::size_t{16} * 1024 * 1024;

// What the engine handed us for one request of the "dulvo-ipc" scheme: the request line and
// headers. The body is read only once the call is admitted (see `BodyReader`).
struct ChannelRequest {
  std::string method;
  std::optional<std::string> origin;        // Origin header
  std::optional<std::string> key;           // IPC_KEY_HEADER
  std::optional<std::string> command;       // IPC_COMMAND_HEADER, still percent-encoded
  std::optional<std::string> content_type;  // Content-Type header
  std::string window_label;                 // of the requesting web view; empty when it belongs to no window
  std::string webview_label;
};

// The body of an admitted request, as far as it was read.
struct BodyRead {
  enum class Status {
    Complete,  // `bytes` is the whole body
    TooLarge,  // more than IPC_BODY_LIMIT bytes: reading stopped there and the stream is closed
    Failed,    // the stream failed
  };
  Status status = Status::Complete;
  std::vector<std::uint8_t> bytes;
};

// Reads the body of the request being dispatched, at most IPC_BODY_LIMIT + 1 bytes, and hands
// the outcome to `done` exactly once (possibly later, on the GUI thread). Called only for a call
// that is admitted, and at most once.
using BodyReader = std::function<void(std::function<void(BodyRead)> done)>;

// How the adapter answers the request itself.
struct ChannelResponse {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> allow_origin;  // Access-Control-Allow-Origin
  bool preflight = false;                   // also send the Allow-Methods/Allow-Headers pair
};

// Local for the app-local origin and the schemes the shell serves itself; "null" and anything
// else are Remote (with the origin + "/" as URL when it parses).
CallerOrigin classify_caller(std::string_view origin_header);

// The payload from the body: raw bytes for application/octet-stream, else JSON (an empty body is
// null).
Payload parse_payload(std::string_view content_type, const std::vector<std::uint8_t>& body);

// The reply as the page bridge reads it: 200 with JSON, or 400 with the rejection as plain text.
ChannelResponse reply_response(const Reply& reply, const std::string& origin);

// The rejection of a call whose arguments are larger than IPC_BODY_LIMIT.
std::string body_too_large_text(std::string_view command);

// The whole decision for one request, from its headers alone: discard (no Origin, not a POST,
// wrong or missing key), then the access check. Only an admitted call has its body read, through
// `read_body`; then the handler runs ("Command {} not found" when it does not take the name).
// `respond` receives exactly one response, possibly later and from another thread when the body
// arrives or the handler replies later.
void dispatch_channel_request(ChannelRequest request, std::string_view invocation_key,
                              const AccessCheck& access_check, const CommandHandler& handler,
                              std::shared_ptr<AppImpl> app, const BodyReader& read_body,
                              std::function<void(ChannelResponse)> respond);

// The page bridge script for one invocation key (64 hex digits): defines the frozen, non-writable
// `window.__DULVO_IPC__` and captures what it uses, so a page cannot intercept calls later.
std::string bridge_script(std::string_view invocation_key);

// 32 random bytes as 64 lower-case hex digits.
std::string new_invocation_key();

}  // namespace dulvo::window_shell
