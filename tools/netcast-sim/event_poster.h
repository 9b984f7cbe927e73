#pragma once
// Posts the TV's events to the phone's event server, one after another in the order they
// happened, each on a connection of its own that leaves from the TV's address.

#include <boost/asio/io_context.hpp>
#include <deque>
#include <string>

#include "udap_tv.h"

namespace pavonar::netcastsim {

class EventPoster {
 public:
  EventPoster(boost::asio::io_context& io, std::string own_address, uint16_t phone_port);

  // Dropped (with a status line) when no phone is known yet.
  void post(const std::string& phone, TvEvent event);
  void stop() { stopped_ = true; }

 private:
  struct Pending {
    std::string phone;
    TvEvent event;
  };
  void next();

  boost::asio::io_context& io_;
  std::string own_address_;
  uint16_t phone_port_;
  std::deque<Pending> queue_;
  bool busy_ = false;
  bool stopped_ = false;
};

}  // namespace pavonar::netcastsim
