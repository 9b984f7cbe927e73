#include "platform/net/socket_errors.h"

#include <boost/asio/error.hpp>

namespace pavonar::net::detail {

foundation::ErrorPtr socket_error(AsyncSocketError code, const std::string& description) {
  return foundation::Error::make(kAsyncSocketErrorDomain, code,
                                 {{foundation::kLocalizedDescriptionKey, description}});
}

foundation::ErrorPtr socket_error(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  if (ec == error::eof) return socket_error(kAsyncSocketClosed, "Socket closed by remote peer");
  if (ec == error::connection_reset || ec == error::broken_pipe || ec == error::connection_aborted)
    return socket_error(kAsyncSocketClosed, ec.message());
  return socket_error(kAsyncSocketOther, ec.message());
}

}  // namespace pavonar::net::detail
