#include "device_address.h"

namespace pavonar::rokusim {

void bind_to_device_address(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp::endpoint& server,
                            const std::string& local_address) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(local_address, error);
  if (error || address.is_unspecified() || address.is_v4() != server.address().is_v4()) return;
  if (!socket.is_open()) socket.open(server.protocol(), error);
  if (error) return;
  socket.bind(boost::asio::ip::tcp::endpoint(address, 0), error);
  // A failed bind leaves an open, unbound socket: the connection still goes out.
}

}  // namespace pavonar::rokusim
