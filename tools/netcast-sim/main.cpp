// netcast-sim: an LG Netcast TV on this machine for tests. Answers UDAP/2.0 (pairing,
// commands, queries, app-to-app data, content search) like the TV does and posts its events
// to the paired phone. Runs until SIGTERM or SIGINT.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>

#include "event_poster.h"
#include "platform/log/log.h"
#include "sim_options.h"
#include "udap_server.h"
#include "udap_tv.h"

int main(int argc, char** argv) {
  using namespace pavonar::netcastsim;
  namespace asio = boost::asio;
  pavonar::log::set_program_name("netcast-sim");
  const SimOptions options = parse_options(argc, argv);

  asio::io_context io;
  UdapTv tv(options);
  EventPoster events(io, options.address, options.event_port);
  UdapServer server(io, tv, events, options.delay, options.refuse);
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
  if (auto error = server.listen(endpoint)) {
    std::fprintf(stderr, "netcast-sim: cannot listen on %s:%u: %s\n", options.address.c_str(), options.port,
                 error.message().c_str());
    return 1;
  }
  pavonar::log::out("netcast-sim listening on %s:%u", options.address.c_str(), server.port());
  pavonar::log::out("pairing code %s", tv.code().c_str());

  asio::signal_set stop_signals(io, SIGTERM, SIGINT);
  stop_signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    events.stop();
    server.close();
    io.stop();
  });
  io.run();
  pavonar::log::out("netcast-sim stopped");
  return 0;
}
