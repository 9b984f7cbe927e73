#pragma once
// One IPv4 UDP socket over Boost.Asio, set up step by step by its owner (options, group,
// bind), then read on the shared network thread: every datagram goes to the handler there,
// with its sender's address. Sends go straight out from the caller's thread.

#include <array>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pavonar::net {

class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
 public:
  // Called on the network thread, one datagram at a time.
  using DatagramHandler = std::function<void(std::string bytes, std::string sender_address)>;

  static std::shared_ptr<UdpSocket> make();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // The set-up steps; call them from one thread, before reading starts.
  boost::system::error_code open();
  // IP_MULTICAST_IF: multicast sends leave from the interface of this IPv4 address.
  boost::system::error_code set_multicast_interface(const std::string& interface_address);
  // IP_ADD_MEMBERSHIP of `group` on the interface of `interface_address` ("0.0.0.0": any).
  boost::system::error_code join_group(const std::string& group, const std::string& interface_address);
  // SO_REUSEADDR, then SO_REUSEPORT.
  boost::system::error_code set_reuse_address_and_port();
  boost::system::error_code bind(const std::string& address, uint16_t port);

  // Reads until close; datagrams of up to 64 KiB (the most IPv4 carries).
  void start_reading(DatagramHandler handler);
  // One datagram; `sent` is the count the system took.
  boost::system::error_code send_to(std::string_view bytes, const std::string& address, uint16_t port,
                                    std::size_t& sent);
  // Stops reading (the handler is not called again once close returns) and closes the
  // socket on the network thread. Safe to call twice.
  void close();

  bool is_open() const { return open_.load(); }
  uint16_t local_port() const { return local_port_.load(); }

 private:
  UdpSocket();
  void read_next();

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint sender_;
  std::array<char, 65536> buffer_{};
  DatagramHandler handler_;
  std::atomic<bool> open_{false};
  std::atomic<bool> reading_{false};
  std::atomic<uint16_t> local_port_{0};
};

}  // namespace pavonar::net
