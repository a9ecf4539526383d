// HTTPS requests through libsoup 3, made from the async run time's worker thread: certificate and
// host-name verification against the system's trust store, or in a test build against one file.
// Only https is requested: a plain address, or a redirect to one, fails the request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace dulvo::window_shell {

struct HttpHead {
  unsigned status = 0;
  std::optional<std::uint64_t> content_length;  // the Content-Length header, when it reads
};

struct HttpHandlers {
  // After the response headers; false: the body is not read and the request ends successfully.
  std::function<bool(const HttpHead&)> on_head;
  // Each chunk of the body; false ends the request with an error.
  std::function<bool(std::span<const std::uint8_t>)> on_chunk;
  // Exactly once, at the end.
  std::function<void(Status)> on_done;
};

class HttpClient {
 public:
  static constexpr int MAX_REDIRECTS = 10;

  // Must be called on the thread whose thread-default main context drives the requests.
  // `trusted_file`: a PEM file whose certificates are the only trust anchors (test builds).
  static Result<std::shared_ptr<HttpClient>> create(const std::string& user_agent,
                                                    const std::optional<std::filesystem::path>& trusted_file);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET `url` with the given Accept header; redirects are followed while every hop is https (at
  // most MAX_REDIRECTS of them). No time limit of its own.
  void get(const std::string& url, const std::string& accept, HttpHandlers handlers);

  struct Session;

 private:
  explicit HttpClient(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  std::shared_ptr<Session> session_;
};

}  // namespace dulvo::window_shell
