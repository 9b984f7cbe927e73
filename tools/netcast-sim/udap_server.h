#pragma once
// HTTP/1.1 on the UDAP port: reads each request (bounded), lets the TV answer it, writes the
// answer back (late, or not at all, when the options say so) and hands the TV's events to
// the poster.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

#include "event_poster.h"
#include "udap_tv.h"

namespace pavonar::netcastsim {

class UdapServer {
 public:
  UdapServer(boost::asio::io_context& io, UdapTv& tv, EventPoster& events, std::chrono::milliseconds delay,
             bool refuse);

  boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
  uint16_t port() const;
  void close();

 private:
  void accept();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  UdapTv& tv_;
  EventPoster& events_;
  std::chrono::milliseconds delay_;
  bool refuse_;
};

}  // namespace pavonar::netcastsim
