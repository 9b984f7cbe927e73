/*
 * Wraps an Asio UDP socket whose set-up calls each return an error code and never throw on a
 * failed option or address. Addresses arrive as text and are parsed before the socket is touched,
 * so a malformed one changes nothing. Reading is a chain: each completed receive calls the handler
 * and then starts the next one. The pending receive owns a reference to the object, and the chain
 * ends once close clears the reading flag.
 */
#include "platform/net/udp_socket.h"

#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <chrono>
#include <future>

#include "platform/net/network_thread.h"

namespace pavonar::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using SocketReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// A set error_code tests true, so callers can write `if (auto error = parse_v4(...)) return
// error;`.
error_code parse_v4(const std::string& text, asio::ip::address_v4& out) {
  error_code error;
  out = asio::ip::make_address_v4(text, error);
  return error;
}

}  // namespace

// The constructor is private, out of reach of std::make_shared; shared ownership is required
// because reading and closing call shared_from_this.
std::shared_ptr<UdpSocket> UdpSocket::make() { return std::shared_ptr<UdpSocket>(new UdpSocket()); }

UdpSocket::UdpSocket() : socket_(detail::network_context()) {}

UdpSocket::~UdpSocket() {
  error_code ignored;
  socket_.close(ignored);
}

error_code UdpSocket::open() {
  error_code error;
  socket_.open(asio::ip::udp::v4(), error);
  if (!error) open_.store(true);
  return error;
}

error_code UdpSocket::set_multicast_interface(const std::string& interface_address) {
  asio::ip::address_v4 address;
  if (auto error = parse_v4(interface_address, address)) return error;
  error_code error;
  socket_.set_option(asio::ip::multicast::outbound_interface(address), error);
  return error;
}

error_code UdpSocket::join_group(const std::string& group, const std::string& interface_address) {
  asio::ip::address_v4 group_address, interface;
  if (auto error = parse_v4(group, group_address)) return error;
  if (auto error = parse_v4(interface_address, interface)) return error;
  error_code error;
  socket_.set_option(asio::ip::multicast::join_group(group_address, interface), error);
  return error;
}

// Has to come before bind, which is when the system checks the address for conflicts.
error_code UdpSocket::set_reuse_address_and_port() {
  error_code error;
  socket_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) socket_.set_option(SocketReusePort(true), error);
  return error;
}

error_code UdpSocket::bind(const std::string& address, uint16_t port) {
  asio::ip::address_v4 local;
  if (auto error = parse_v4(address, local)) return error;
  error_code error;
  socket_.bind(asio::ip::udp::endpoint(local, port), error);
  // Asks the system for the port, since binding to port 0 lets it choose one.
  if (!error) local_port_.store(socket_.local_endpoint(error).port());
  return error;
}

void UdpSocket::start_reading(DatagramHandler handler) {
  handler_ = std::move(handler);
  // Set before the post, as read_next gives up when the flag is false.
  reading_.store(true);
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->read_next(); });
}

void UdpSocket::read_next() {
  if (!reading_.load()) return;
  // One receive at a time: buffer_ and sender_ are reused, so the handler gets copies and returns
  // before the next receive starts.
  socket_.async_receive_from(asio::buffer(buffer_), sender_, [self = shared_from_this()](error_code error, std::size_t n) {
    if (!self->reading_.load() || error == asio::error::operation_aborted) return;
    if (!error) self->handler_(std::string(self->buffer_.data(), n), self->sender_.address().to_string());
    // A failed read (an ICMP error reported on the socket, say) does not end reading.
    self->read_next();
  });
}

// An empty datagram succeeds with `sent` 0, so judge failure by the returned code, not the count.
error_code UdpSocket::send_to(std::string_view bytes, const std::string& address, uint16_t port, std::size_t& sent) {
  sent = 0;
  asio::ip::address_v4 destination;
  if (auto error = parse_v4(address, destination)) return error;
  asio::ip::udp::endpoint endpoint(destination, port);
  // Straight on the descriptor: the network thread may be waiting on the same socket.
  const ssize_t n = ::sendto(socket_.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                             endpoint.data(), static_cast<socklen_t>(endpoint.size()));
  if (n < 0) return error_code(errno, boost::system::system_category());
  sent = static_cast<std::size_t>(n);
  return {};
}

void UdpSocket::close() {
  if (!open_.exchange(false)) return;
  // Cleared before the socket closes, so a receive completing meanwhile neither calls the handler
  // nor starts another.
  const bool was_reading = reading_.exchange(false);
  // On the network thread, such as in the handler, waiting would block the very thread that must
  // run the posted close.
  if (!was_reading || detail::on_network_thread()) {
    error_code ignored;
    socket_.close(ignored);
    return;
  }
  // The pending read belongs to the network thread: it closes the socket, and close returns
  // once no handler can run any more.
  // (Bounded, for a network thread that has already stopped at exit.)
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::post(socket_.get_executor(), [self = shared_from_this(), closed] {
    error_code ignored;
    self->socket_.close(ignored);
    closed->set_value();
  });
  done.wait_for(std::chrono::seconds(2));
}

}  // namespace pavonar::net
