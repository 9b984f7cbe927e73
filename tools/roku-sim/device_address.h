#pragma once
// The receiver's connections leave from the device's own address, as a Roku's do from its
// IP, so the server sees the address it was told to expect.

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace pavonar::rokusim {

// Opens `socket` for the server's protocol and binds it to `local_address` (any port).
// Leaves it unbound when the address does not fit; the connection then goes out as usual.
void bind_to_device_address(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp::endpoint& server,
                            const std::string& local_address);

}  // namespace pavonar::rokusim
