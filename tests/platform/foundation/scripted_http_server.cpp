#include "scripted_http_server.h"

#include <strings.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

namespace pavonar::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return std::nullopt;
}

ScriptedReply ScriptedReply::http(int status, std::string body, std::vector<std::string> header_lines) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& line : header_lines) head += line + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return raw(head + body);
}

struct ScriptedHttpServer::Impl {
  Impl(Script s, const std::string& address)
      : script(std::move(s)), acceptor(io, tcp::endpoint(asio::ip::make_address(address), 0)) {}

  struct Session : std::enable_shared_from_this<Session> {
    Session(Impl& owner, tcp::socket s) : impl(owner), socket(std::move(s)), timer(socket.get_executor()) {}
    Impl& impl;
    tcp::socket socket;
    asio::steady_timer timer;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    ScriptedReply reply;
    std::size_t next_piece = 0;

    void start() {
      parser.body_limit(64 << 20);
      http::async_read(socket, buffer, parser, [self = shared_from_this()](auto error, std::size_t) {
        if (!error) self->answer();
      });
    }

    void answer() {
      const auto& message = parser.get();
      ReceivedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = message.body();
      {
        std::lock_guard lock(impl.mutex);
        impl.requests.push_back(request);
      }
      reply = impl.script(request);
      if (reply.silent) {
        impl.held.push_back(shared_from_this());
        return;
      }
      write_next();
    }

    void write_next() {
      if (next_piece >= reply.pieces.size()) {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return;
      }
      const std::string& piece = reply.pieces[next_piece++];
      asio::async_write(socket, asio::buffer(piece), [self = shared_from_this()](auto error, std::size_t) {
        if (error) return;
        if (self->reply.pause.count() == 0 || self->next_piece >= self->reply.pieces.size())
          return self->write_next();
        self->timer.expires_after(self->reply.pause);
        self->timer.async_wait([self](auto) { self->write_next(); });
      });
    }
  };

  void accept() {
    acceptor.async_accept([this](auto error, tcp::socket socket) {
      if (error) return;
      std::make_shared<Session>(*this, std::move(socket))->start();
      accept();
    });
  }

  Script script;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::vector<std::shared_ptr<Session>> held;  // silent sessions, on the server thread only
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> requests;
  std::thread thread;
};

ScriptedHttpServer::ScriptedHttpServer(Script script, const std::string& address)
    : impl_(std::make_unique<Impl>(std::move(script), address)) {
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  impl_->io.stop();
  impl_->thread.join();
  // The remaining sessions go with the handlers that hold them when the io_context goes.
  impl_->held.clear();
}

uint16_t ScriptedHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ScriptedHttpServer::url(const std::string& path) const {
  return "http://" + impl_->acceptor.local_endpoint().address().to_string() + ":" + std::to_string(port()) + path;
}

std::vector<ReceivedRequest> ScriptedHttpServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace pavonar::test
