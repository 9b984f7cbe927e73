#include "platform/net/http_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "platform/log/log.h"
#include "platform/net/network_thread.h"

namespace pavonar::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HandlerTable {
  std::map<std::string, HttpRequestHandler, std::less<>> by_method;
};

namespace {
class Session;
}  // namespace

// What the acceptor and its connections share; lives as long as any of them. Touched only
// on the network thread, except `running` and `port`.
struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  State(HttpServerLimits limits, std::shared_ptr<const HandlerTable> handlers)
      : limits(limits), handlers(std::move(handlers)), acceptor(detail::network_context()) {}

  void accept();
  void close();
  // Closes the connection that has waited longest for a request, if any waits.
  void evict_longest_idle();

  HttpServerLimits limits;
  std::shared_ptr<const HandlerTable> handlers;
  tcp::acceptor acceptor;
  std::vector<std::weak_ptr<Session>> sessions;
  std::atomic<bool> running{false};
  std::atomic<uint16_t> port{0};
};

namespace {

HttpServerResponse status_only(unsigned status) { return HttpServerResponse{status, {}, {}, {}}; }

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HttpServer::State> state)
      : stream_(std::move(socket)),
        state_(std::move(state)),
        buffer_(state_->limits.max_header_bytes + state_->limits.max_body_bytes) {}

  void read() {
    if (!state_->running) return close();
    waiting_ = true;
    idle_since_ = std::chrono::steady_clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_->limits.max_header_bytes));
    parser_->body_limit(state_->limits.max_body_bytes);
    // One deadline for the whole request: a client that trickles bytes is cut off too.
    stream_.expires_after(state_->limits.request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->on_header(error);
                            });
  }

  // The server stops: an idle connection goes now, a busy one after its answer.
  void shut() {
    if (waiting_) return close();
    close_after_write_ = true;
  }

  // Waiting for a request (or for the rest of one), and since when.
  bool idle() const { return waiting_; }
  std::chrono::steady_clock::time_point idle_since() const { return idle_since_; }
  // Makes room for a new connection: goes at once.
  void evict() { close(); }

 private:
  void on_header(beast::error_code error) {
    if (error == http::error::header_limit) return answer(status_only(431), false);
    // A Content-Length over the bound is known with the header.
    if (error == http::error::body_limit) return answer(status_only(413), false);
    if (error) return close();
    const auto& header = parser_->get();
    if (static_cast<std::size_t>(std::distance(header.begin(), header.end())) > state_->limits.max_header_fields) {
      return answer(status_only(431), false);
    }
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->on_request(error);
    });
  }

  void on_request(beast::error_code error) {
    if (error == http::error::body_limit) return answer(status_only(413), false);
    if (error) return close();
    waiting_ = false;
    auto message = parser_->release();
    HttpServerRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    beast::error_code ignored;
    const auto local = stream_.socket().local_endpoint(ignored);
    const std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                                      : local.address().to_string();
    request.url = "http://" + host + ":" + std::to_string(local.port()) + request.target;
    if (const auto peer = stream_.socket().remote_endpoint(ignored); !ignored) {
      auto address = peer.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      request.peer_address = address.to_string();
    }
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(message.body());

    HttpServerResponse response = status_only(405);
    const auto handler = state_->handlers->by_method.find(request.method);
    if (state_->running && handler != state_->handlers->by_method.end() && handler->second) {
      try {
        response = handler->second(request);
      } catch (const std::exception& e) {
        log::warning("HTTP server: handler failed: %s", e.what());
        response = status_only(500);
      }
    }
    answer(std::move(response), message.keep_alive());
  }

  void answer(HttpServerResponse answer, bool keep_alive) {
    waiting_ = false;
    if (answer.close_connection || (answer.status >= 400 && answer.status < 500)) keep_alive = false;
    response_ = {};
    response_.version(11);
    response_.result(answer.status);
    if (!answer.content_type.empty()) response_.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) response_.insert(name, value);
    response_.body() = std::move(answer.body);
    response_.keep_alive(keep_alive && !close_after_write_ && state_->running);
    response_.prepare_payload();
    stream_.expires_after(state_->limits.request_timeout);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error || !self->response_.keep_alive() || self->close_after_write_) return self->close();
      self->read();
    });
  }

  void close() {
    waiting_ = false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<HttpServer::State> state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point idle_since_{};
  bool close_after_write_ = false;
};

// Runs `work` on the network thread and waits for it (at once when already there). The
// thread only stops at process exit; a block posted then never runs, so nothing is left to
// wait for.
void on_network_thread_and_wait(const std::function<void()>& work) {
  auto& io = detail::network_context();
  if (detail::on_network_thread() || io.stopped()) return work();
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(io, [&] {
    work();
    done.set_value();
  });
  while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (io.stopped()) return;
  }
}

}  // namespace

void HttpServer::State::accept() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !self->running || !self->acceptor.is_open()) return;
    if (!error) {
      std::erase_if(self->sessions, [](const auto& weak) { return weak.expired(); });
      if (self->sessions.size() >= self->limits.max_connections) self->evict_longest_idle();
      if (self->sessions.size() >= self->limits.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        auto session = std::make_shared<Session>(std::move(socket), self);
        self->sessions.push_back(session);
        session->read();
      }
    }
    self->accept();
  });
}

void HttpServer::State::evict_longest_idle() {
  std::shared_ptr<Session> oldest;
  for (const auto& weak : sessions) {
    const auto session = weak.lock();
    if (session && session->idle() && (!oldest || session->idle_since() < oldest->idle_since())) oldest = session;
  }
  if (!oldest) return;
  oldest->evict();
  std::erase_if(sessions, [&](const auto& weak) { return weak.lock() == oldest; });
}

void HttpServer::State::close() {
  running = false;
  port = 0;
  beast::error_code ignored;
  acceptor.close(ignored);
  for (const auto& weak : sessions) {
    if (const auto session = weak.lock()) session->shut();
  }
  sessions.clear();
}

HttpServer::HttpServer(HttpServerLimits limits) : limits_(limits), handlers_(std::make_shared<HandlerTable>()) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setHandler(std::string method, HttpRequestHandler handler) {
  std::lock_guard lock(mutex_);
  auto table = std::make_shared<HandlerTable>(*handlers_);
  table->by_method[std::move(method)] = std::move(handler);
  handlers_ = std::move(table);
}

bool HttpServer::start(uint16_t port, std::string* error, const std::string& address) {
  stop();
  std::shared_ptr<State> state;
  {
    std::lock_guard lock(mutex_);
    state = std::make_shared<State>(limits_, handlers_);
  }
  beast::error_code failure;
  const auto ip = asio::ip::make_address(address, failure);
  bool listening = false;
  on_network_thread_and_wait([&] {
    if (failure) return;
    const tcp::endpoint endpoint(ip, port);
    state->acceptor.open(endpoint.protocol(), failure);
    if (!failure) state->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    if (!failure) state->acceptor.bind(endpoint, failure);
    if (!failure) state->acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
      beast::error_code ignored;
      state->acceptor.close(ignored);
      return;
    }
    state->port = state->acceptor.local_endpoint(failure).port();
    state->running = true;
    state->accept();
    listening = true;
  });
  if (!listening) {
    if (error) *error = failure ? failure.message() : std::string("the network thread did not answer");
    return false;
  }
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
  return true;
}

void HttpServer::stop() {
  std::shared_ptr<State> state;
  {
    std::lock_guard lock(mutex_);
    state = std::move(state_);
  }
  if (state) on_network_thread_and_wait([&] { state->close(); });
}

bool HttpServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return state_ && state_->running;
}

uint16_t HttpServer::port() const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->port.load() : 0;
}

}  // namespace pavonar::net
