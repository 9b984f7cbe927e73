#pragma once
// The receiver channel as it runs on the Roku: launched with "ip" and "p", it asks
// http://ip:p/ for pictures again and again on one kept-alive connection, plays
// /audio.wav while the server allows sound, checks every picture and reports each second.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "ecp_device.h"
#include "sim_options.h"

namespace pavonar::rokusim {

class ReceiverRun;

class ReceiverChannel : public ReceiverControl {
 public:
  ReceiverChannel(boost::asio::io_context& io, const ReceiverOptions& options);
  ~ReceiverChannel() override;

  void launch(const QueryParameters& parameters) override;
  void stop() override;

 private:
  boost::asio::io_context& io_;
  const ReceiverOptions& options_;
  std::shared_ptr<ReceiverRun> run_;
  boost::asio::steady_timer start_timer_;  // the channel coming up after its launch
};

}  // namespace pavonar::rokusim
