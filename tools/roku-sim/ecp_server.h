#pragma once
// HTTP/1.1 on the ECP port: reads each request, lets the device answer it and writes the
// answer back, late or not at all when the options say so. Connections stay open for
// further requests as the client asks.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

#include "ecp_device.h"

namespace pavonar::rokusim {

class EcpServer {
 public:
  // Every answer goes out `delay` late, a launch's `launch_delay` later still.
  EcpServer(boost::asio::io_context& io, EcpDevice& device, std::chrono::milliseconds delay,
            std::chrono::milliseconds launch_delay, bool refuse);

  // Binds and listens; the error when that fails.
  boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
  uint16_t port() const;
  void close();

 private:
  void accept();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  EcpDevice& device_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds launch_delay_;
  bool refuse_;
};

}  // namespace pavonar::rokusim
