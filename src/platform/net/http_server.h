#pragma once
// A small embedded HTTP/1.1 server (Boost.Beast) for the servers the device layer runs on
// this machine: a DLNA renderer's event messages, a playlist for a Roku. It listens on one
// TCP port, calls one handler per method (any path, NOTIFY and other custom methods too)
// with the whole request, and answers with what the handler returns.
//
// Everything runs on the network thread; handlers are called there and must not wait.
// Outside input is bounded: header size and field count, body size, and the time a client
// may take to send one request (a slow or silent client is closed when it runs out).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/http_message.h"

namespace pavonar::net {

struct HttpServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string url;     // "http://<local address>:<port><target>"
  HeaderFields headers;
  std::string body;
  std::string peer_address;  // the client's IP address (an IPv4-mapped one as IPv4)

  // The value of the first field of that name in any letter case.
  std::optional<std::string> header(std::string_view name) const { return header_value(headers, name); }
};

struct HttpServerResponse {
  unsigned status = 200;
  std::string content_type;  // none when empty
  std::string body;
  HeaderFields headers;  // further fields, in order
  // The connection closes after this answer ("Connection: close"), as it always does after a
  // refusal (4xx): a client that is turned away keeps no place.
  bool close_connection = false;
};

struct HttpServerLimits {
  std::size_t max_header_bytes = 8 * 1024;
  std::size_t max_header_fields = 100;
  std::size_t max_body_bytes = 256 * 1024;
  // The whole request, header and body, must arrive within this time; it also bounds how
  // long a kept-alive connection may sit idle.
  std::chrono::milliseconds request_timeout{10'000};
  // At this many open connections a new one takes the place of the one that has waited
  // longest for a request; when every one is busy answering, the new one is closed.
  std::size_t max_connections = 64;
};

using HttpRequestHandler = std::function<HttpServerResponse(const HttpServerRequest& request)>;

class HttpServer {
 public:
  explicit HttpServer(HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The handler for every request with this method (exact, e.g. "GET", "NOTIFY"). Requests
  // with other methods get 405. Set handlers before start; a start takes the current set.
  void setHandler(std::string method, HttpRequestHandler handler);

  // Listens on `port` (0: any free port) of `address` (default: every IPv4 address). False,
  // with the reason in `error`, when the port cannot be had. A running server is stopped
  // first.
  bool start(uint16_t port, std::string* error = nullptr, const std::string& address = "0.0.0.0");
  // Stops listening at once; connections waiting for a request are closed, a response being
  // made or written is finished first. Safe from a handler.
  void stop();
  bool isRunning() const;
  // The port listened on; 0 when not running.
  uint16_t port() const;

 // Shared by the acceptor and its connections (public for them only).
  struct State;

 private:

  HttpServerLimits limits_;
  mutable std::mutex mutex_;
  std::shared_ptr<State> state_;
  std::shared_ptr<const struct HandlerTable> handlers_;
};

}  // namespace pavonar::net
