/*
 * Fetches https resources for HttpClient::get. Each call allocates a Request that owns the current
 * SoupMessage, its response stream and a shared reference to the session. Control runs as GIO
 * callbacks: send, then on_sent. There it either follows a redirect through redirect(), which
 * sends again, or hands the head to on_head and loops read_next/on_read over the body. Every path
 * ends in finish, which releases the request's objects, deletes the Request and calls on_done
 * exactly once.
 */
#include "window_shell/http.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <charconv>
#include <cstring>
#include <utility>

namespace dulvo::window_shell {

// Shared by the client and every Request in flight, so a request keeps the SoupSession alive even
// after its HttpClient is destroyed.
struct HttpClient::Session {
  SoupSession* soup = nullptr;
  ~Session() {
    if (soup != nullptr) g_object_unref(soup);
  }
};

namespace {

// The most bytes asked for per read, so on_chunk sees at most 256 KiB at a time.
constexpr gsize CHUNK = 256 * 1024;

// Takes ownership of `error` and frees it; a null error, when a call fails without setting one,
// reads as "unknown error".
std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// Only a value made entirely of decimal digits counts: "12abc", "-1", an empty value or one above
// the uint64 range all give nothing.
std::optional<std::uint64_t> content_length(SoupMessage* message) {
  const char* value =
      soup_message_headers_get_one(soup_message_get_response_headers(message), "Content-Length");
  if (value == nullptr) return std::nullopt;
  const std::size_t n = std::strlen(value);
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(value, value + n, out);
  if (ec != std::errc{} || end != value + n || n == 0) return std::nullopt;
  return out;
}

// Used both for the URL given to get and for each redirect's Location, so every hop is parsed the
// same way.
const GUriFlags HTTP_URI_FLAGS = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Null-tolerant, so a failed parse reads as "not https"; the scheme is compared without regard to
// case.
bool is_https(GUri* uri) { return uri != nullptr && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0; }

// Any other status, 300 and 304 included, goes to on_head as an ordinary response.
bool is_followed_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A GET for `uri`, which libsoup does not redirect by itself: each hop is checked here.
SoupMessage* new_get(GUri* uri, const std::string& accept) {
  SoupMessage* message = soup_message_new_from_uri("GET", uri);
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  soup_message_headers_replace(soup_message_get_request_headers(message), "Accept", accept.c_str());
  return message;
}

// One request in flight; deletes itself when it ends.
struct Request {
  std::shared_ptr<HttpClient::Session> session;
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  HttpHandlers handlers;
  std::string accept;
  // Hops already followed. on_sent checks it before following another, so with MAX_REDIRECTS at 10
  // the eleventh redirect response fails the request.
  int redirects = 0;

  // `this` is the callback's user data, so the Request lives on the heap until finish deletes it.
  void send() {
    soup_session_send_async(session->soup, message, G_PRIORITY_DEFAULT, nullptr, &Request::on_sent, this);
  }

  // Follows the redirect `message` answered with, when its target is an https address.
  void redirect() {
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    GError* error = nullptr;
    GUri* target = g_uri_parse_relative(soup_message_get_uri(message), location, HTTP_URI_FLAGS, &error);
    if (target == nullptr)
      return finish(make_error("the redirect's target is not a URL: " + take_error(error)));
    if (!is_https(target)) {
      g_uri_unref(target);
      return finish(make_error("redirected to an address that is not https"));
    }
    // The previous hop's stream and message are dropped here, so finish only ever releases the
    // latest pair.
    g_input_stream_close(stream, nullptr, nullptr);
    g_clear_object(&stream);
    g_object_unref(message);
    message = new_get(target, accept);
    g_uri_unref(target);
    ++redirects;
    send();
  }

  // on_done is moved out before `delete this` destroys the handlers. It runs last, when nothing of
  // the request is left to touch.
  void finish(Status status) {
    if (stream != nullptr) {
      g_input_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
    if (message != nullptr) g_object_unref(message);
    auto done = std::move(handlers.on_done);
    delete this;
    if (done) done(std::move(status));
  }

  void read_next() {
    g_input_stream_read_bytes_async(stream, CHUNK, G_PRIORITY_DEFAULT, nullptr, &Request::on_read, this);
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Request*>(data);
    GError* error = nullptr;
    self->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    // The message is still owned here and is released by finish.
    if (self->stream == nullptr) {
      self->finish(make_error("request failed: " + take_error(error)));
      return;
    }
    const unsigned status = soup_message_get_status(self->message);
    // A redirect status without a Location header is treated as a final response.
    if (is_followed_redirect(status) &&
        soup_message_headers_get_one(soup_message_get_response_headers(self->message), "Location") !=
            nullptr) {
      if (self->redirects >= HttpClient::MAX_REDIRECTS) {
        self->finish(make_error("too many redirects"));
        return;
      }
      self->redirect();
      return;
    }
    // Built only for the final hop, so on_head never sees a followed redirect.
    const HttpHead head{status, content_length(self->message)};
    if (self->handlers.on_head && !self->handlers.on_head(head)) {
      self->finish(Ok{});
      return;
    }
    self->read_next();
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Request*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (bytes == nullptr) {
      self->finish(make_error("reading the body failed: " + take_error(error)));
      return;
    }
    gsize size = 0;
    const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    // A zero-byte read is the end of the stream: an empty body ends with Ok without any on_chunk
    // call.
    if (size == 0) {
      g_bytes_unref(bytes);
      self->finish(Ok{});
      return;
    }
    // Without an on_chunk handler the body is read to its end and discarded.
    const bool go_on = !self->handlers.on_chunk || self->handlers.on_chunk({p, size});
    g_bytes_unref(bytes);
    if (!go_on) {
      self->finish(make_error("the body was refused"));
      return;
    }
    self->read_next();
  }
};

}  // namespace

// With `trusted_file`, its certificates replace the session's TLS database. A file that fails to
// load fails creation rather than falling back to the system store.
Result<std::shared_ptr<HttpClient>> HttpClient::create(
    const std::string& user_agent, const std::optional<std::filesystem::path>& trusted_file) {
  auto session = std::make_shared<Session>();
  // timeout 0: no time limit of the program's own on a request.
  session->soup = soup_session_new_with_options("user-agent", user_agent.c_str(), "timeout", 0u, nullptr);
  if (trusted_file) {
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(trusted_file->c_str(), &error);
    if (database == nullptr)
      return make_error("cannot load " + trusted_file->string() + ": " + take_error(error));
    // The session holds its own reference to the database, hence the unref below.
    soup_session_set_tls_database(session->soup, database);
    g_object_unref(database);
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(session)));
}

HttpClient::~HttpClient() = default;

// Failures found before sending call on_done synchronously, inside get; all later outcomes arrive
// through the main-context callbacks.
void HttpClient::get(const std::string& url, const std::string& accept, HttpHandlers handlers) {
  GUri* uri = g_uri_parse(url.c_str(), HTTP_URI_FLAGS, nullptr);
  if (!is_https(uri)) {
    if (uri != nullptr) g_uri_unref(uri);
    if (handlers.on_done) handlers.on_done(make_error("not an https URL: " + url));
    return;
  }
  SoupMessage* message = new_get(uri, accept);
  g_uri_unref(uri);
  if (message == nullptr) {
    if (handlers.on_done) handlers.on_done(make_error("not a URL libsoup can request: " + url));
    return;
  }
  // The remaining members keep their defaults: no redirects followed yet.
  auto* request = new Request{session_, message, nullptr, std::move(handlers), accept};
  request->send();
}

}  // namespace dulvo::window_shell
