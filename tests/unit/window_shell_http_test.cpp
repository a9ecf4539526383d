// The HTTPS client against a TLS server in the test process, with a fresh self-signed certificate
// (made with openssl): a one-file trust store accepts it and the system's store refuses it, for
// each of two clients alive at once.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "window_shell/http.h"

namespace dulvo::window_shell {
namespace {

namespace fs = std::filesystem;

// A fresh certificate for 127.0.0.1 that is its own trust anchor.
struct Certificate {
  // A temporary directory holding both PEM files; TearDown removes it whole.
  fs::path dir;
  fs::path cert;
  fs::path key;
};

Certificate make_certificate() {
  Certificate made;
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable array and not a
  // string literal.
  char pattern[] = "/tmp/dulvo-http-test-XXXXXX";
  made.dir = ::mkdtemp(pattern);
  made.cert = made.dir / "cert.pem";
  made.key = made.dir / "key.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
      made.key.string() + "' -out '" + made.cert.string() +
      "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return made;
}

// Answers every request on 127.0.0.1 with 200 and the body "ok", one connection at a time.
class TlsServer {
 public:
  // Loads the identity, binds an IPv4 loopback listener to port 0 so that the kernel picks a free
  // port, reads the chosen port back and starts serving. Failures are recorded as test
  // expectations and nothing is thrown.
  explicit TlsServer(const Certificate& certificate) {
    GError* error = nullptr;
    identity_ = g_tls_certificate_new_from_files(certificate.cert.c_str(), certificate.key.c_str(), &error);
    EXPECT_NE(identity_, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    service_ = g_socket_service_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    EXPECT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                              G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error));
    g_clear_error(&error);
    // With port 0 requested, the bound address is the only way to learn the port that url()
    // reports.
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    // The server itself is the user data, so it must stay alive while connections can still
    // arrive.
    g_signal_connect(service_, "incoming", G_CALLBACK(&TlsServer::on_incoming), this);
    g_socket_service_start(service_);
  }
  // Stops accepting and closes the listening socket before the identity is released.
  ~TlsServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    g_object_unref(identity_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // Per-connection state, allocated in on_incoming and freed only by end. The request field
  // gathers every read until the header terminator shows up.
  struct Exchange {
    GIOStream* tls = nullptr;
    std::string request;
    char buffer[4096];
  };

  // Wraps the accepted connection in a server-side TLS stream and starts the handshake
  // asynchronously. Returning TRUE marks the connection as handled, so no other handler runs.
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<TlsServer*>(data);
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), self->identity_, nullptr);
    if (tls == nullptr) return TRUE;
    // From here the Exchange owns tls, and every path below finishes in end.
    auto* exchange = new Exchange{tls, {}, {}};
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr, &on_handshake,
                                     exchange);
    return TRUE;
  }

  // Closes the stream synchronously, drops the reference this code holds to it and frees the
  // exchange; each exchange reaches it exactly once.
  static void end(Exchange* exchange) {
    g_io_stream_close(exchange->tls, nullptr, nullptr);
    g_object_unref(exchange->tls);
    delete exchange;
  }

  static void on_handshake(GObject* source, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    // A failed handshake, as when the client refuses the certificate, only closes the connection,
    // so the server never answers.
    if (!g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr)) return end(exchange);
    read_more(exchange);
  }

  static void read_more(Exchange* exchange) {
    g_input_stream_read_async(g_io_stream_get_input_stream(exchange->tls), exchange->buffer,
                              sizeof exchange->buffer, G_PRIORITY_DEFAULT, nullptr, &on_read, exchange);
  }

  // Reads at most 4096 bytes at a time; end of stream (0) or an error (-1) ends the exchange. Once
  // "\r\n\r\n" appears anywhere in the gathered request, the headers are complete, so any body is
  // ignored and the fixed reply is written.
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n <= 0) return end(exchange);
    exchange->request.append(exchange->buffer, static_cast<std::size_t>(n));
    if (exchange->request.find("\r\n\r\n") == std::string::npos) return read_more(exchange);
    // Content-Length 2 matches the body "ok". Connection: close fits end closing the stream right
    // after the write, and sizeof answer - 1 leaves out the terminating NUL.
    static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    g_output_stream_write_all(g_io_stream_get_output_stream(exchange->tls), answer, sizeof answer - 1,
                              nullptr, nullptr, nullptr);
    end(exchange);
  }

  GTlsCertificate* identity_ = nullptr;
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
};

// The client's requests run on a context of the test's own, as on the updater's worker thread.
class HttpClientTrust : public ::testing::Test {
 protected:
  // Pushes a fresh context as the thread default, so the server's callbacks, set up later in each
  // test, dispatch only when context_ is iterated.
  void SetUp() override {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    certificate_ = make_certificate();
  }
  void TearDown() override {
    // Drains pending sources without blocking, so that callbacks already queued run before the
    // context is popped and freed.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    fs::remove_all(certificate_.dir);
  }

  // done starts as Ok and status as 0, so a refusal before any head leaves status 0 and the body
  // empty.
  struct Answer {
    Status done = Ok{};
    unsigned status = 0;
    std::string body;
  };

  // The handlers share the answer, so one that comes after a timed-out wait writes nowhere dead.
  Answer get(HttpClient& client, const std::string& url) {
    // Owned jointly by the three handlers, so it outlives get if a handler fires after the wait
    // has given up.
    struct Shared {
      Answer answer;
      bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    HttpHandlers handlers;
    handlers.on_head = [shared](const HttpHead& head) {
      shared->answer.status = head.status;
      return true;
    };
    handlers.on_chunk = [shared](std::span<const std::uint8_t> chunk) {
      shared->answer.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    };
    handlers.on_done = [shared](Status status) {
      shared->answer.done = std::move(status);
      shared->finished = true;
    };
    client.get(url, "*/*", std::move(handlers));
    // Iterates context_ until on_done sets finished or twenty seconds of monotonic time have
    // passed.
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!shared->finished && g_get_monotonic_time() < deadline) g_main_context_iteration(context_, TRUE);
    EXPECT_TRUE(shared->finished) << "no answer from " << url;
    return shared->answer;
  }

  GMainContext* context_ = nullptr;
  Certificate certificate_;
};

TEST_F(HttpClientTrust, AOneFileStoreAcceptsItsCertificate) {
  TlsServer server(certificate_);
  // The same self-signed file is both the server's identity and the client's only trust anchor.
  auto first = HttpClient::create("test", certificate_.cert);
  ASSERT_TRUE(first.ok()) << first.error();
  auto answer = get(**first, server.url());
  ASSERT_TRUE(answer.done.ok()) << answer.done.error();
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "ok");

  // The check's client and the download's are alive at once: each is answered while the other
  // lives, and the one that stays still works once the other is gone.
  auto second = HttpClient::create("test", certificate_.cert);
  ASSERT_TRUE(second.ok()) << second.error();
  answer = get(**second, server.url());
  EXPECT_TRUE(answer.done.ok()) << answer.done.error();
  EXPECT_EQ(answer.body, "ok");
  answer = get(**first, server.url());
  EXPECT_TRUE(answer.done.ok()) << answer.done.error();
  EXPECT_EQ(answer.body, "ok");
  // first holds an owning pointer, and reset destroys that client while second stays alive.
  first->reset();
  answer = get(**second, server.url());
  EXPECT_TRUE(answer.done.ok()) << answer.done.error();
  EXPECT_EQ(answer.body, "ok");
}

// With nullopt the client relies on the system store, where this fresh certificate has no issuer.
TEST_F(HttpClientTrust, TheSystemStoreRefusesACertificateNoSystemAuthorityIssued) {
  TlsServer server(certificate_);
  auto client = HttpClient::create("test", std::nullopt);
  ASSERT_TRUE(client.ok()) << client.error();
  auto answer = get(**client, server.url());
  ASSERT_FALSE(answer.done.ok());
  // Refused for its certificate, not for want of a server.
  EXPECT_NE(answer.done.error().find("certificate"), std::string::npos) << answer.done.error();
  // A status of 0 and an empty body show that on_head and on_chunk never ran.
  EXPECT_EQ(answer.status, 0u);
  EXPECT_EQ(answer.body, "");
}

// No server is started here, because creating the client already fails when the trust file does
// not exist.
TEST_F(HttpClientTrust, AnUnreadableTrustFileIsAnError) {
  auto client = HttpClient::create("test", certificate_.dir / "missing.pem");
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().find("cannot load"), std::string::npos) << client.error();
}

}  // namespace
}  // namespace dulvo::window_shell
