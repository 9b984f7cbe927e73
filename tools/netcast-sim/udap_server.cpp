#include "udap_server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

namespace pavonar::netcastsim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kIdleTimeout{60};
constexpr std::size_t kMaximumBody = 64 * 1024;

std::string address_text(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

class UdapSession : public std::enable_shared_from_this<UdapSession> {
 public:
  UdapSession(tcp::socket socket, UdapTv& tv, EventPoster& events, std::chrono::milliseconds delay)
      : stream_(std::move(socket)), tv_(tv), events_(events), delay_(delay), timer_(stream_.get_executor()) {
    boost::system::error_code error;
    const auto peer = stream_.socket().remote_endpoint(error);
    if (!error) peer_ = address_text(peer);
  }

  void read() {
    parser_.emplace();
    parser_->body_limit(kMaximumBody);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
  }

 private:
  void on_read(beast::error_code error) {
    if (error) return close();
    const auto& request = parser_->get();
    UdapRequest udap;
    udap.method = std::string(request.method_string());
    udap.target = std::string(request.target());
    for (const auto& field : request) udap.headers.emplace_back(field.name_string(), field.value());
    udap.body = request.body();
    udap.peer = peer_;
    UdapAnswer answer = tv_.answer(udap);
    response_ = {};
    response_.version(11);
    response_.result(answer.status);
    response_.set(http::field::server, "Linux/2.6.18 UDAP/2.0 netcast-sim");
    if (!answer.body.empty()) {
      const bool xml = answer.body.starts_with("<?xml");
      response_.set(http::field::content_type, xml ? "text/xml; charset=utf-8" : "text/plain; charset=utf-8");
    }
    response_.body() = std::move(answer.body);
    response_.keep_alive(request.keep_alive());
    response_.prepare_payload();
    // Events follow the change at once; the answer may come late.
    for (auto& event : answer.events) events_.post(tv_.phone(), std::move(event));
    if (delay_.count() == 0) return write();
    timer_.expires_after(delay_);
    timer_.async_wait([self = shared_from_this()](beast::error_code wait_error) {
      if (!wait_error) self->write();
    });
  }

  void write() {
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error || !self->response_.keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  UdapTv& tv_;
  EventPoster& events_;
  std::chrono::milliseconds delay_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::string peer_;
};

}  // namespace

UdapServer::UdapServer(asio::io_context& io, UdapTv& tv, EventPoster& events, std::chrono::milliseconds delay,
                       bool refuse)
    : io_(io), acceptor_(io), tv_(tv), events_(events), delay_(delay), refuse_(refuse) {}

boost::system::error_code UdapServer::listen(const tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return error;
  accept();
  return {};
}

uint16_t UdapServer::port() const {
  boost::system::error_code error;
  return acceptor_.local_endpoint(error).port();
}

void UdapServer::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void UdapServer::accept() {
  acceptor_.async_accept(io_, [this](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!error) {
      if (refuse_) {
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<UdapSession>(std::move(socket), tv_, events_, delay_)->read();
      }
    }
    accept();
  });
}

}  // namespace pavonar::netcastsim
