/*
 * Accepts connections and runs one session object for each, looping through read, answer, optional
 * delay and write until the client leaves or asks to close. A session is kept alive only by the
 * shared pointer in its pending handler, so it is destroyed once no operation is left. All
 * sessions share one device, which must outlive them.
 */
#include "ecp_server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>

namespace pavonar::rokusim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A client that sends nothing for this long is let go.
constexpr std::chrono::seconds kIdleTimeout{60};

class EcpSession : public std::enable_shared_from_this<EcpSession> {
 public:
  EcpSession(tcp::socket socket, EcpDevice& device, std::chrono::milliseconds delay,
             std::chrono::milliseconds launch_delay)
      : stream_(std::move(socket)),
        device_(device),
        delay_(delay),
        launch_delay_(launch_delay),
        timer_(stream_.get_executor()) {}

  void read() {
    // The parser needs an empty message for each request. buffer_ is kept, because it may already
    // hold the start of the next one.
    request_ = {};
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
  }

 private:
  void on_read(beast::error_code error) {
    if (error) return close();
    auto method = request_.method_string();
    auto target = request_.target();
    // The device acts on the request now; a delay holds back only the answer. The views point into
    // request_, which stays unchanged until the next read().
    EcpAnswer answer = device_.answer({method.data(), method.size()}, {target.data(), target.size()});
    response_ = {};
    response_.version(11);
    response_.result(answer.status);
    response_.set(http::field::server, device_.server_header());
    if (!answer.content_type.empty()) response_.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) response_.set(name, value);
    response_.body() = std::move(answer.body);
    response_.keep_alive(request_.keep_alive());
    // Sets the content length from the body, so it has to follow the body assignment.
    response_.prepare_payload();
    auto delay = delay_;
    // The delays add up: with 100 ms and a launch delay of 2000 ms, a launch is answered after
    // 2100 ms and other requests after 100 ms.
    if (method == "POST" && target.starts_with("/launch/")) delay += launch_delay_;
    if (delay.count() == 0) return write();
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code wait_error) {
      if (!wait_error) self->write();
    });
  }

  void write() {
    // Gives the write its own deadline, so time spent in the delay does not count against it.
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error || !self->response_.keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    // Errors are ignored because the client may already have gone.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  EcpDevice& device_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds launch_delay_;
  // Built from stream_'s executor, so it must stay declared after stream_.
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

EcpServer::EcpServer(asio::io_context& io, EcpDevice& device, std::chrono::milliseconds delay,
                     std::chrono::milliseconds launch_delay, bool refuse)
    : io_(io), acceptor_(io), device_(device), delay_(delay), launch_delay_(launch_delay), refuse_(refuse) {}

// Each step runs only if the one before succeeded, so the first error is returned. Address reuse
// must be set before the bind to have effect.
boost::system::error_code EcpServer::listen(const tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return error;
  accept();
  return {};
}

// After listening on port 0 this gives the port the system chose; it returns 0 when the acceptor
// has no address.
uint16_t EcpServer::port() const {
  boost::system::error_code error;
  return acceptor_.local_endpoint(error).port();
}

// Ends only the accepting; sessions already open carry on.
void EcpServer::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void EcpServer::accept() {
  // The handler holds a bare this, so the server must exist until a pending accept has been
  // delivered, even after close().
  acceptor_.async_accept(io_, [this](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!error) {
      // The connection is accepted first and then dropped without an answer.
      if (refuse_) {
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<EcpSession>(std::move(socket), device_, delay_, launch_delay_)->read();
      }
    }
    // Reached after a failed accept too, so one error does not stop the server from taking further
    // clients.
    accept();
  });
}

}  // namespace pavonar::rokusim
