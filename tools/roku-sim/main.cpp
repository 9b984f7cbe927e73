// roku-sim: a Roku on this machine for tests, benchmarks and the demo. Answers SSDP and ECP
// like a real device and, when its receiver channel is launched, plays the mirror the way
// the channel does. Runs until SIGTERM or SIGINT.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>

#include "ecp_device.h"
#include "ecp_server.h"
#include "platform/log/log.h"
#include "receiver_channel.h"
#include "sim_options.h"
#include "ssdp_responder.h"

int main(int argc, char** argv) {
  using namespace pavonar::rokusim;
  namespace asio = boost::asio;
  pavonar::log::set_program_name("roku-sim");
  const SimOptions options = parse_options(argc, argv);

  asio::io_context io;
  // Caught from here on: a SIGTERM that comes right after the "listening" line must stop the
  // sim cleanly, not kill it.
  asio::signal_set stop_signals(io, SIGTERM, SIGINT);
  ReceiverChannel receiver(io, options.receiver);
  EcpDevice device(options, receiver);
  EcpServer ecp(io, device, options.delay, options.launch_delay, options.refuse);
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
  if (auto error = ecp.listen(endpoint)) {
    std::fprintf(stderr, "roku-sim: cannot listen on %s:%u: %s\n", options.address.c_str(), options.port,
                 error.message().c_str());
    return 1;
  }
  pavonar::log::out("roku-sim listening on %s:%u", options.address.c_str(), ecp.port());

  // Discovery answers beside the ECP server, from the same address and identity. A host
  // where the group cannot be joined still gets a working ECP device.
  SsdpResponder ssdp(io, options.identity, options.address, ecp.port());
  if (options.ssdp) {
    if (auto error = ssdp.start()) {
      std::fprintf(stderr, "roku-sim: no SSDP on %s: %s\n", options.address.c_str(), error.message().c_str());
    } else {
      pavonar::log::out("ssdp on %s:1900", options.address.c_str());
    }
  }

  stop_signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    receiver.stop();
    ssdp.stop();
    ecp.close();
    io.stop();
  });
  io.run();
  pavonar::log::out("roku-sim stopped");
  return 0;
}
