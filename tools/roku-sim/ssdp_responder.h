#pragma once
// The simulated Roku's SSDP side, as a real Roku behaves: it answers M-SEARCH for "roku:ecp"
// and "ssdp:all" with a unicast answer from its own address, announces itself
// (NOTIFY ssdp:alive) when it starts and says ssdp:byebye when it stops.
//
// Several sims on several addresses share one host: each binds the group's port 1900 with
// address and port reuse, hears only the group it joined on its own address's interface,
// and sends from its own address.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "device_identity.h"

namespace pavonar::rokusim {

class SsdpResponder {
 public:
  SsdpResponder(boost::asio::io_context& io, DeviceIdentity identity, std::string address, uint16_t ecp_port);

  // Opens both sockets, announces and starts answering; the error when a socket step fails.
  boost::system::error_code start();
  // Says byebye and closes both sockets.
  void stop();

  // The answer to a search target, or empty when the target is not ours.
  std::string answer_for(const std::string& search_target) const;
  std::string notify(const char* subtype) const;

 private:
  void receive();
  void handle(std::size_t length);
  std::string usn() const { return "uuid:roku:ecp:" + identity_.serial; }
  std::string location() const;

  DeviceIdentity identity_;
  std::string address_;
  uint16_t ecp_port_;
  boost::asio::ip::udp::socket group_socket_;  // receives the group's datagrams
  boost::asio::ip::udp::socket send_socket_;   // answers and announcements, from our address
  boost::asio::ip::udp::endpoint sender_;
  std::array<char, 65536> buffer_{};
  bool running_ = false;
};

}  // namespace pavonar::rokusim
