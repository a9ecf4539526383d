/*
 * Serves the command channel, from an incoming scheme request to the answer written back. A
 * request is checked in a fixed order (Origin present, OPTIONS preflight, POST only, key compared
 * in constant time, command header present) and passed through the access check before any body
 * byte is read; only an admitted request's body is read in chunks and parsed as JSON or raw bytes,
 * then given to the command handler as an Invocation. All copies of an Invocation share one State
 * that allows one reply and rejects on its own if none came. Answers return through `respond`,
 * which finishes the request on the GUI thread. The bridge script that pages call and the per-run
 * invocation key are also built here.
 */
#include "window_shell/channel.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <mutex>

#include "window_shell/app.h"
#include "window_shell/app_internal.h"
#include "window_shell/frame_guard/frame_guard_rules.h"

namespace dulvo::window_shell {

// The frame guard refuses unkeyed calls by these names before they leave the web process.
static_assert(frame_guard::CHANNEL_SCHEME == IPC_SCHEME);
static_assert(frame_guard::CHANNEL_KEY_HEADER == IPC_KEY_HEADER);

// ---- Invocation ----

struct Invocation::State {
  std::string command;
  Payload payload;
  CallerOrigin origin;
  std::string window_label;
  std::string webview_label;
  std::shared_ptr<AppImpl> app;
  Responder responder;
  // Exchanged rather than just read so that, when replies race from different threads, one caller
  // alone sees false and sends.
  std::atomic<bool> replied{false};

  void send(Reply reply) {
    if (replied.exchange(true)) return;  // the first reply wins
    // Taking the responder out means the callable is destroyed right after its single use instead
    // of living on with the State.
    Responder out = std::move(responder);
    responder = nullptr;
    if (out) out(std::move(reply));
  }

  ~State() {
    // Every call gets an answer, even when a handler kept the invocation and dropped it.
    if (!replied.load()) {
      // State is shared by every copy of the Invocation, so this runs when the last copy is
      // dropped, e.g. a handler returned true, kept a copy and let it go unanswered.
      Reply reply;
      reply.rejection = "Command " + command + " ended without a reply";
      send(std::move(reply));
    }
  }
};

// Every argument is moved into one freshly made State, so copies of this Invocation all answer
// through the same reply slot.
Invocation::Invocation(std::string command, Payload payload, CallerOrigin origin, std::string window_label,
                       std::string webview_label, std::shared_ptr<AppImpl> app, Responder responder)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->payload = std::move(payload);
  state_->origin = std::move(origin);
  state_->window_label = std::move(window_label);
  state_->webview_label = std::move(webview_label);
  state_->app = std::move(app);
  state_->responder = std::move(responder);
}

const std::string& Invocation::command() const { return state_->command; }
const Payload& Invocation::payload() const { return state_->payload; }
// Null when the payload is raw bytes or text that failed to parse as JSON.
const nlohmann::json* Invocation::json() const { return std::get_if<nlohmann::json>(&state_->payload); }
bool Invocation::is_raw_bytes() const { return std::holds_alternative<RawBytes>(state_->payload); }
const CallerOrigin& Invocation::origin() const { return state_->origin; }
const std::string& Invocation::window_label() const { return state_->window_label; }
const std::string& Invocation::webview_label() const { return state_->webview_label; }
App Invocation::app() const { return App(state_->app); }

void Invocation::resolve(nlohmann::json value) {
  Reply reply;
  reply.resolved = true;
  reply.value = std::move(value);
  state_->send(std::move(reply));
}

void Invocation::reject(std::string text) {
  Reply reply;
  reply.rejection = std::move(text);
  state_->send(std::move(reply));
}

bool Invocation::replied() const { return state_->replied.load(); }

// ---- pure request handling ----

namespace {

// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "Application/JSON; charset=utf-8" → "application/json".
std::string essence(std::string_view content_type) {
  // With no ';', find returns npos and substr keeps the whole text, so a bare "text/plain" passes
  // through untouched apart from trimming and lowering.
  auto semicolon = content_type.find(';');
  std::string_view type = content_type.substr(0, semicolon);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return lower_ascii(type);
}

bool keys_equal(std::string_view given, std::string_view expected) {
  // An empty expected key matches nothing, and a length mismatch fails before any byte is
  // compared; equal lengths are compared in constant time by sodium_memcmp.
  if (expected.empty() || given.size() != expected.size()) return false;
  return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

ChannelResponse discard(std::uint16_t status) {
  // No allow_origin is set, so finish_channel_request writes no CORS headers and the body stays
  // empty.
  ChannelResponse response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  // No Access-Control-Allow-Origin: the caller learns nothing but a network error.
  return response;
}

}  // namespace

CallerOrigin classify_caller(std::string_view origin_header) {
  CallerOrigin caller;
  // A default CallerOrigin is returned unchanged for "null", for an unparseable header and, apart
  // from the url, for ordinary web origins.
  if (origin_header == "null") return caller;  // opaque: Remote, matches nothing

  auto parsed = url::parse(std::string(origin_header) + "/");
  if (!parsed.ok()) return caller;
  const url::Url& page = parsed.value();
  // The schemes served by the shell itself are local whatever their host; only the shell answers
  // them.
  if (page.scheme == APP_LOCAL_SCHEME || page.scheme == IPC_SCHEME) {
    caller.kind = CallerOrigin::Kind::Local;
    return caller;
  }
  caller.url = std::move(parsed).value();
  return caller;
}

Payload parse_payload(std::string_view content_type, const std::vector<std::uint8_t>& body) {
  // The octet-stream test comes before the empty test, so an empty octet-stream body becomes empty
  // RawBytes, not null; "{" under any other type becomes InvalidJson with the parser's message.
  if (essence(content_type) == "application/octet-stream") return RawBytes{body};
  if (body.empty()) return nlohmann::json(nullptr);
  try {
    return nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& e) {
    return InvalidJson{e.what()};
  }
}

// Both outcomes carry the caller's origin, so the page's fetch may read the body; the bridge
// parses a 200 as JSON and throws any other status's text.
ChannelResponse reply_response(const Reply& reply, const std::string& origin) {
  ChannelResponse response;
  response.allow_origin = origin;
  if (reply.resolved) {
    response.status = 200;
    response.content_type = "application/json";
    // Texts from handlers may hold invalid UTF-8; replace it rather than fail the reply.
    response.body = reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    response.status = 400;
    response.content_type = "text/plain; charset=utf-8";
    response.body = reply.rejection;
  }
  return response;
}

// Integer division rounds the stated limit down to whole MiB.
std::string body_too_large_text(std::string_view command) {
  return "Command " + std::string(command) + " refused: its arguments are larger than " +
         std::to_string(IPC_BODY_LIMIT / (1024 * 1024)) + " MiB";
}

namespace {

// The handler returns whether it took the command; an exception becomes a rejection, and a false
// return becomes "not found". A reject after the handler already replied is ignored by
// State::send, and if the handler neither replied nor kept a copy, the State destructor rejects
// when this function's Invocation goes out of scope.
void run_handler(std::string command, Payload payload, CallerOrigin caller, std::string window_label,
                 std::string webview_label, const CommandHandler& handler, std::shared_ptr<AppImpl> app,
                 Invocation::Responder reply_to_page) {
  // The command is copied, not moved, because the rejection texts below still need it.
  Invocation invocation(command, std::move(payload), std::move(caller), std::move(window_label),
                        std::move(webview_label), std::move(app), std::move(reply_to_page));
  bool handled = false;
  try {
    // A null handler counts as not handling, so every command is then "not found".
    handled = handler && handler(invocation);
  } catch (const std::exception& e) {
    invocation.reject("Command " + command + " failed: " + e.what());
    return;
  } catch (...) {
    invocation.reject("Command " + command + " failed");
    return;
  }
  if (!handled) invocation.reject("Command " + command + " not found");
}

}  // namespace

// Takes the request as plain values plus callbacks, so it does not depend on the engine; `respond`
// may be called before this returns or later, from the body reader.
void dispatch_channel_request(ChannelRequest request, std::string_view invocation_key,
                              const AccessCheck& access_check, const CommandHandler& handler,
                              std::shared_ptr<AppImpl> app, const BodyReader& read_body,
                              std::function<void(ChannelResponse)> respond) {
  // Without the engine's Origin we cannot tell who is calling (no-cors requests, images).
  if (!request.origin) return respond(discard(403));
  const std::string origin = *request.origin;

  // Preflights are answered before the key check because a browser sends a preflight without the
  // custom header values; the 204 lists what the real POST may carry.
  if (request.method == "OPTIONS") {
    ChannelResponse preflight;
    preflight.status = 204;
    preflight.allow_origin = origin;
    preflight.preflight = true;
    return respond(std::move(preflight));
  }
  if (request.method != "POST") return respond(discard(405));
  // A missing or wrong key gets a 403 without CORS headers, so the page cannot read why it failed.
  if (!request.key || !keys_equal(*request.key, invocation_key)) return respond(discard(403));
  if (!request.command) return respond(discard(400));

  // The bridge percent-encodes the command name, so "a%2Fb" in the header arrives here as "a/b".
  const std::string command = url::percent_decode(*request.command);
  CallerOrigin caller = classify_caller(origin);

  // Copies `respond` and the origin so the reply can be sent after dispatch returns, once the body
  // has been read.
  auto reply_to_page = [respond, origin](Reply reply) { respond(reply_response(reply, origin)); };

  // The decision comes before anything of the payload is read.
  std::optional<std::string> refusal;
  // The check returns a refusal text or nothing to admit; std::exception text becomes the refusal,
  // and with no check set every command is refused.
  if (access_check) {
    AccessRequest access{command, request.window_label, request.webview_label, caller};
    try {
      refusal = access_check(access);
    } catch (const std::exception& e) {
      refusal = std::string(e.what());
    }
  } else {
    refusal = "Command " + command + " not allowed by ACL";
  }
  // A refusal is a normal 400 reply with CORS headers, so the page sees the refusal text as its
  // rejection.
  if (refusal) {
    Reply reply;
    reply.rejection = std::move(*refusal);
    return reply_to_page(std::move(reply));
  }

  // Admitted: only now is the body read. The handler is a copy, as the reply may come later.
  auto on_body = [command, caller = std::move(caller), content_type = request.content_type.value_or(""),
                  window_label = std::move(request.window_label),
                  webview_label = std::move(request.webview_label), handler, app = std::move(app),
                  reply_to_page](BodyRead body) mutable {
    // Failed gives "could not be read"; TooLarge, any other non-Complete status, or a Complete
    // body past IPC_BODY_LIMIT gives the too-large text.
    if (body.status != BodyRead::Status::Complete || body.bytes.size() > IPC_BODY_LIMIT) {
      Reply reply;
      reply.rejection = body.status == BodyRead::Status::Failed
                            ? "Command " + command + " failed: its arguments could not be read"
                            : body_too_large_text(command);
      return reply_to_page(std::move(reply));
    }
    Payload payload = parse_payload(content_type, body.bytes);
    // parse_payload copied what it needed (RawBytes is built from a const reference), so dropping
    // the read buffer here lowers peak memory while the handler runs.
    body.bytes = {};
    run_handler(std::move(command), std::move(payload), std::move(caller), std::move(window_label),
                std::move(webview_label), handler, std::move(app), std::move(reply_to_page));
  };
  // With no reader, on_body runs at once on a default-constructed BodyRead.
  if (!read_body) return on_body(BodyRead{});
  read_body(std::move(on_body));
}

// Builds the page bridge: a script exposing a frozen `__DULVO_IPC__.invoke(command, args)` that
// POSTs to the channel endpoint. ArrayBuffers and views go as octet-stream; other arguments are
// stringified, undefined as {} and unserialisable values as null. The property is non-writable and
// non-configurable, and an error while defining it is swallowed.
std::string bridge_script(std::string_view invocation_key) {
  // The key goes in as a JSON string literal, so no key text can break out of it.
  const std::string key_literal = nlohmann::json(std::string(invocation_key)).dump();
  // The header names and endpoint are inserted as JSON string literals too, so the script text
  // holds them quoted exactly.
  const std::string endpoint_literal = nlohmann::json(std::string(IPC_SCHEME) + "://localhost/invoke").dump();
  const std::string key_header = nlohmann::json(std::string(IPC_KEY_HEADER)).dump();
  const std::string command_header = nlohmann::json(std::string(IPC_COMMAND_HEADER)).dump();

  // Everything the bridge calls later is captured now, before any page script runs. Objects
  // handed to fetch have no prototype, so getters a page adds to Object.prototype never see them.
  std::string script;
  script += "(function () {\n";
  script += "  'use strict';\n";
  script += "  var key = " + key_literal + ";\n";
  script += "  var endpoint = " + endpoint_literal + ";\n";
  script += R"JS(  var fetchFn = window.fetch;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var isView = ArrayBuffer.isView;
  var ArrayBufferType = ArrayBuffer;
  var encode = encodeURIComponent;
  var toText = String;
  var responseText = Response.prototype.text;
  var responseStatus = Object.getOwnPropertyDescriptor(Response.prototype, 'status').get;
  async function call(command, args) {
    var name = encode(toText(command));
    var contentType = 'application/json';
    var body;
    if (args instanceof ArrayBufferType || isView(args)) {
      contentType = 'application/octet-stream';
      body = args;
    } else {
      body = stringify(args === undefined ? {} : args);
      if (body === undefined) body = 'null';
    }
    var headers = { __proto__: null, 'Content-Type': contentType };
)JS";
  // The header names are computed property keys set on the prototype-less headers object.
  script += "    headers[" + key_header + "] = key;\n";
  script += "    headers[" + command_header + "] = name;\n";
  script += R"JS(    var init = { __proto__: null, method: 'POST', headers: headers, body: body,
                 mode: 'cors', credentials: 'omit', cache: 'no-store' };
    var response = await apply(fetchFn, window, [endpoint, init]);
    var text = await apply(responseText, response, []);
    if (apply(responseStatus, response, []) === 200) return parse(text);
    throw text;
  }
  // Rejections are always texts, also for failures before or outside the native side.
  async function invoke(command, args) {
    try {
      return await call(command, args);
    } catch (e) {
      throw typeof e === 'string' ? e : toText(e);
    }
  }
  var bridge = freeze({ invoke: freeze(invoke) });
  try {
    defineProperty(window, '__DULVO_IPC__',
                   { __proto__: null, value: bridge, writable: false, enumerable: false, configurable: false });
  } catch (e) {}
})();
)JS";
  return script;
}

// Makes a fresh 32-byte random key and returns it as 64 lowercase hex characters; the hex buffer
// has one extra byte for the terminator sodium_bin2hex writes, and the raw bytes are wiped
// afterwards.
std::string new_invocation_key() {
  if (sodium_init() < 0) fatal_stop("libsodium could not be initialised");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

// ---- the engine-facing adapter ----

namespace {

// Absent headers or an absent name both give nullopt, which dispatch treats as a missing header.
std::optional<std::string> header(SoupMessageHeaders* headers, std::string_view name) {
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Reads an admitted request's body in chunks from the main loop, so a large body never holds up
// the GUI thread, and stops one byte past the limit.
struct BodyReading {
  GInputStream* stream = nullptr;  // owned
  std::vector<std::uint8_t> bytes;
  std::function<void(BodyRead)> done;

  ~BodyReading() {
    if (stream != nullptr) {
      // Whatever was not read is dropped with the stream.
      (void)g_input_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
  }
};

// Bytes requested per read, so a large body is read in several main-loop turns.
constexpr std::size_t BODY_CHUNK = 256 * 1024;

void read_next_chunk(std::unique_ptr<BodyReading> reading);

// Takes back ownership of the BodyReading released by read_next_chunk. A read error gives Failed,
// a zero-length chunk marks the end and gives Complete with all bytes, and passing the limit gives
// TooLarge. In each final case `done` is moved out and the reading destroyed, closing the stream,
// before `done` runs.
void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyReading> reading(static_cast<BodyReading*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    g_clear_error(&error);
    auto done = std::move(reading->done);
    reading.reset();
    return done(BodyRead{BodyRead::Status::Failed, {}});
  }
  gsize size = 0;
  const auto* data_bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    auto done = std::move(reading->done);
    BodyRead body{BodyRead::Status::Complete, std::move(reading->bytes)};
    reading.reset();
    return done(std::move(body));
  }
  reading->bytes.insert(reading->bytes.end(), data_bytes, data_bytes + size);
  g_bytes_unref(chunk);
  if (reading->bytes.size() > IPC_BODY_LIMIT) {
    auto done = std::move(reading->done);
    reading.reset();  // closes the stream: the rest is never read
    return done(BodyRead{BodyRead::Status::TooLarge, {}});
  }
  read_next_chunk(std::move(reading));
}

void read_next_chunk(std::unique_ptr<BodyReading> reading) {
  // Never more than one byte past the limit.
  const std::size_t wanted = std::min(BODY_CHUNK, IPC_BODY_LIMIT + 1 - reading->bytes.size());
  GInputStream* stream = reading->stream;
  // Ownership passes to the pending read; on_body_chunk is the only place that takes it back.
  g_input_stream_read_bytes_async(stream, wanted, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                  reading.release());
}

void read_body(WebKitURISchemeRequest* request, std::function<void(BodyRead)> done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // No stream means no body: `done` gets a default BodyRead at once.
  if (stream == nullptr) return done(BodyRead{});
  auto reading = std::make_unique<BodyReading>();
  reading->stream = stream;
  reading->done = std::move(done);
  read_next_chunk(std::move(reading));
}

// Every answer is marked no-store. CORS headers come only with allow_origin, and Vary: Origin
// accompanies them because the allowed origin differs per caller; a preflight also lists POST and
// the three headers the bridge sends.
void finish_channel_request(WebKitURISchemeRequest* request, const ChannelResponse& response) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (response.allow_origin) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", response.allow_origin->c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  if (response.preflight) {
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    const std::string allowed =
        "Content-Type, " + std::string(IPC_KEY_HEADER) + ", " + std::string(IPC_COMMAND_HEADER);
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", allowed.c_str());
  }
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  finish_with_bytes(request, response.status, response.content_type, bytes, headers);
  g_bytes_unref(bytes);
}

}  // namespace

void share_invocation_key(WebKitWebContext* context, const std::string& invocation_key) {
  // Handed to each web process as it starts, before any page: the frame guard never has to ask a
  // page for it, and no page can see it go by.
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(frame_guard::KEY_DATA_TYPE, invocation_key.c_str()));
}

// Collects the request's method and headers into a ChannelRequest and hands it to
// dispatch_channel_request. A missing method becomes "GET", which dispatch refuses with 405. The
// window label doubles as the web-view label.
void on_channel_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);

  ChannelRequest incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method != nullptr ? method : "GET";
  incoming.origin = header(headers, "Origin");
  incoming.key = header(headers, IPC_KEY_HEADER);
  incoming.command = header(headers, IPC_COMMAND_HEADER);
  incoming.content_type = header(headers, "Content-Type");
  // A view that belongs to no known window leaves both labels empty.
  if (auto window = app->window_for_view(webkit_uri_scheme_request_get_web_view(request))) {
    incoming.window_label = window->label;
    incoming.webview_label = window->label;
  }

  // This reference is dropped only in the GUI-thread task below, after the request is finished;
  // the body reader's raw pointer relies on it.
  g_object_ref(request);
  // A weak pointer, so a response still pending does not keep the application alive.
  std::weak_ptr<AppImpl> weak = app->weak_from_this();
  auto respond = [request, weak](ChannelResponse response) {
    auto owner = weak.lock();
    if (!owner) return;  // the process is ending; the request dies with it
    owner->run_on_gui([request, response = std::move(response)]() {
      finish_channel_request(request, response);
      g_object_unref(request);
    });
  };
  // The request is kept alive by `respond`'s reference until it is finished, so the body reader
  // may run after this returns.
  auto body_reader = [request](std::function<void(BodyRead)> done) { read_body(request, std::move(done)); };
  dispatch_channel_request(std::move(incoming), app->invocation_key, app->access_check, app->command_handler,
                           app->shared_from_this(), body_reader, std::move(respond));
}

}  // namespace dulvo::window_shell
