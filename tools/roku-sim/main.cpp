// roku-sim: a Roku on this machine for tests, benchmarks and the demo. Answers ECP like a
// real device and, when its receiver channel is launched, plays the mirror the way the
// channel does. Runs until SIGTERM or SIGINT.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>

#include "ecp_device.h"
#include "ecp_server.h"
#include "platform/log/log.h"
#include "receiver_channel.h"
#include "sim_options.h"

int main(int argc, char** argv) {
  using namespace pavonar::rokusim;
  namespace asio = boost::asio;
  pavonar::log::set_program_name("roku-sim");
  const SimOptions options = parse_options(argc, argv);

  asio::io_context io;
  ReceiverChannel receiver(io, options.receiver);
  EcpDevice device(options, receiver);
  EcpServer ecp(io, device, options.delay, options.refuse);
  // Discovery answers (SSDP on UDP 1900) will sit beside the ECP server, on the same
  // address and io_context, answering from the same device identity.
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
  if (auto error = ecp.listen(endpoint)) {
    std::fprintf(stderr, "roku-sim: cannot listen on %s:%u: %s\n", options.address.c_str(), options.port,
                 error.message().c_str());
    return 1;
  }
  pavonar::log::out("roku-sim listening on %s:%u", options.address.c_str(), ecp.port());

  asio::signal_set stop_signals(io, SIGTERM, SIGINT);
  stop_signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    receiver.stop();
    ecp.close();
    io.stop();
  });
  io.run();
  pavonar::log::out("roku-sim stopped");
  return 0;
}
