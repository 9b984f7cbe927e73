// Life cycle of a TcpSocket: listening, accepting, closing, and the plain accessors.

#include "platform/net/tcp_socket.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "platform/log/log.h"
#include "platform/net/network_queue.h"
#include "platform/net/network_thread.h"
#include "platform/net/socket_errors.h"

namespace pavonar::net {

AsyncSocketPtr AsyncSocket::make(std::weak_ptr<AsyncSocketDelegate> delegate,
                                 dispatch::QueuePtr delegate_queue) {
  if (!delegate_queue) delegate_queue = dispatch::make_serial_queue("com.pavonar.net.socket");
  return std::make_shared<detail::TcpSocket>(std::move(delegate), std::move(delegate_queue));
}

namespace detail {
namespace {

using boost::asio::ip::tcp;

// A failed accept that is not about one vanished client (out of descriptors, for example)
// is retried after a pause instead of in a busy loop.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

std::string host_text(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .to_string();
  return address.to_string();
}

}  // namespace

TcpSocket::IoObjects::IoObjects()
    : acceptor(network_context()), socket(network_context()), timer(network_context()) {}

TcpSocket::TcpSocket(std::weak_ptr<AsyncSocketDelegate> delegate, dispatch::QueuePtr queue)
    : delegate_(std::move(delegate)),
      queue_(std::move(queue)),
      io_(std::make_unique<IoObjects>()) {}

TcpSocket::~TcpSocket() {
  // No operation is pending on a connection here (each one holds it), but a listener may still
  // have an accept pending; the network thread closes the Asio objects either way.
  if (on_network_thread()) return;
  boost::asio::post(network_context(), [io = std::shared_ptr<IoObjects>(std::move(io_))] {});
}

bool TcpSocket::accept_on_port(uint16_t port, foundation::ErrorPtr* error) {
  std::lock_guard lock(mutex_);
  if (state_ != State::idle) {
    if (error)
      *error = socket_error(
          kAsyncSocketBadParam,
          "Attempting to accept while connected or accepting connections. Disconnect first.");
    return false;
  }
  // Dual-stack where the system has IPv6, IPv4 alone otherwise.
  boost::system::error_code ec;
  if (!listen(tcp::endpoint(boost::asio::ip::address_v6::any(), port), ec)) {
    boost::system::error_code v4_ec;
    if (!listen(tcp::endpoint(boost::asio::ip::address_v4::any(), port), v4_ec)) {
      if (error) *error = socket_error(kAsyncSocketOther, ec.message());
      return false;
    }
  }
  local_port_ = io_->acceptor.local_endpoint(ec).port();
  state_ = State::listening;
  post_to_network(&TcpSocket::accept_next);
  return true;
}

// Called before the listener is handed to the network thread, under the lock.
bool TcpSocket::listen(tcp::endpoint endpoint, boost::system::error_code& ec) {
  auto& acceptor = io_->acceptor;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    if (endpoint.address().is_v6()) acceptor.set_option(boost::asio::ip::v6_only(false), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  }
  if (ec) acceptor.close(ignored);
  return !ec;
}

void TcpSocket::accept_next() {
  if (closed_ || close_requested_) return;
  io_->acceptor.async_accept(
      [weak = weak_from_this()](const boost::system::error_code& ec, tcp::socket peer) {
        NetworkTurn turn;
        if (auto self = weak.lock()) self->on_accept(ec, std::move(peer));
      });
}

void TcpSocket::on_accept(const boost::system::error_code& ec, tcp::socket peer) {
  if (closed_ || close_requested_ || ec == boost::asio::error::operation_aborted) return;
  if (ec == boost::asio::error::connection_aborted) {
    accept_next();
    return;
  }
  if (ec) {
    log::warning("Accepting a connection failed: %s", ec.message().c_str());
    io_->timer.expires_after(kAcceptRetryPause);
    io_->timer.async_wait([weak = weak_from_this()](const boost::system::error_code& wait_ec) {
      auto self = weak.lock();
      if (self && !wait_ec) self->accept_next();
    });
    return;
  }
  auto connection = std::make_shared<TcpSocket>(delegate_, queue_);
  if (connection->adopt(std::move(peer), max_read_length_)) {
    deliver([connection](AsyncSocketDelegate& delegate, const AsyncSocketPtr& listener) {
      delegate.socket_did_accept(listener, connection);
    });
  }
  accept_next();
}

// Takes over a freshly accepted connection (network thread, before anyone else sees it).
bool TcpSocket::adopt(tcp::socket peer, std::size_t max_read_length) {
  auto& socket = io_->socket;
  socket = std::move(peer);
  boost::system::error_code ec;
  // A response goes out as header then body, and the client asks again on the same
  // connection: without this, Nagle plus delayed acknowledgement stalls each exchange.
  socket.set_option(tcp::no_delay(true), ec);
  // Writes are first tried at once (see send_batch) and must never block the network thread.
  socket.non_blocking(true, ec);
  if (ec) return false;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return false;  // the client is already gone
  auto local = socket.local_endpoint(ec);
  if (ec) return false;
  max_read_length_ = max_read_length;
  std::lock_guard lock(mutex_);
  peer_host_ = host_text(remote.address());
  peer_port_ = remote.port();
  local_port_ = local.port();
  state_ = State::connected;
  return true;
}

void TcpSocket::disconnect() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::idle) return;
    disconnected_by_owner_ = true;
  }
  request_close(nullptr);
}

void TcpSocket::disconnect_after_writing() {
  State state;
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    state = state_;
    if (state == State::connected) {
      close_after_writes_ = true;
      schedule = !write_pump_scheduled_;
      write_pump_scheduled_ = true;
    }
  }
  if (schedule) {
    schedule_write_pump();  // closes there once nothing is left to write
  } else if (state == State::listening) {
    request_close(nullptr);
  }
}

void TcpSocket::request_close(foundation::ErrorPtr error) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::listening && state_ != State::connected) return;
    if (close_requested_) return;
    close_requested_ = true;
    close_error_ = std::move(error);
    reads_.clear();
    writes_.clear();
  }
  if (on_network_thread()) {
    close_now();
  } else {
    post_to_network(&TcpSocket::close_now);
  }
}

void TcpSocket::close_now() {
  if (closed_) return;
  closed_ = true;
  foundation::ErrorPtr error;
  {
    std::lock_guard lock(mutex_);
    error = close_error_;
    state_ = State::closed;
  }
  boost::system::error_code ignored;
  io_->timer.cancel();
  io_->acceptor.close(ignored);
  io_->socket.close(ignored);
  // Posted after every earlier callback of this socket, and never followed by another.
  queue_->async([self = shared_from_this(), error] {
    if (auto delegate = self->delegate_.lock()) delegate->socket_did_disconnect(self, error);
  });
}

void TcpSocket::fail(const boost::system::error_code& ec) {
  if (closed_ || ec == boost::asio::error::operation_aborted) return;
  request_close(socket_error(ec));
}

namespace {
// The connection whose callback runs on this thread, while it runs on the network thread.
thread_local const TcpSocket* callback_on_network_thread = nullptr;
}  // namespace

void TcpSocket::deliver(Call call) {
  queue_->async([self = shared_from_this(), call = std::move(call)] {
    if (self->disconnected_by_owner_) return;
    auto delegate = self->delegate_.lock();
    if (!delegate) {
      // Nobody listens any more: the socket just closes.
      self->request_close(nullptr);
      return;
    }
    self->run_callback(call, *delegate, self);
  });
}

// A callback on the network thread may use the Asio objects directly: the writes it makes
// are sent when it returns, in one gathered send and without a post (see schedule_write_pump).
void TcpSocket::run_callback(const Call& call, AsyncSocketDelegate& delegate,
                             const AsyncSocketPtr& self) {
  if (!on_network_thread()) {
    call(delegate, self);
    return;
  }
  const TcpSocket* outer = callback_on_network_thread;
  callback_on_network_thread = this;
  try {
    call(delegate, self);
  } catch (...) {
    callback_on_network_thread = outer;
    if (pump_after_callback_) {
      pump_after_callback_ = false;
      post_to_network(&TcpSocket::pump_writes);
    }
    throw;
  }
  callback_on_network_thread = outer;
  if (pump_after_callback_) {
    pump_after_callback_ = false;
    pump_writes();
  }
}

bool TcpSocket::in_own_callback() const { return callback_on_network_thread == this; }

void TcpSocket::schedule_write_pump() {
  if (in_own_callback())
    pump_after_callback_ = true;
  else
    post_to_network(&TcpSocket::pump_writes);
}

void TcpSocket::post_to_network(void (TcpSocket::*member)()) {
  boost::asio::post(network_context(), [self = shared_from_this(), member] {
    NetworkTurn turn;
    ((*self).*member)();
  });
}

uint16_t TcpSocket::local_port() const {
  std::lock_guard lock(mutex_);
  return state_ == State::listening || state_ == State::connected ? local_port_ : 0;
}

bool TcpSocket::is_connected() const {
  std::lock_guard lock(mutex_);
  return state_ == State::connected && !close_requested_;
}

std::string TcpSocket::connected_host() const {
  std::lock_guard lock(mutex_);
  return peer_host_;
}

uint16_t TcpSocket::connected_port() const {
  std::lock_guard lock(mutex_);
  return peer_port_;
}

void TcpSocket::set_user_data(std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  user_data_ = std::move(value);
}

std::optional<std::string> TcpSocket::user_data() const {
  std::lock_guard lock(mutex_);
  return user_data_;
}

void TcpSocket::set_max_read_length(std::size_t bytes) { max_read_length_ = bytes; }
std::size_t TcpSocket::max_read_length() const { return max_read_length_; }

}  // namespace detail
}  // namespace pavonar::net
