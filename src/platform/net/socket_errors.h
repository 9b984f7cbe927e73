#pragma once
// The errors the sockets report, made in one place so their texts stay consistent.

#include <boost/system/error_code.hpp>

#include "platform/net/async_socket.h"

namespace pavonar::net::detail {

foundation::ErrorPtr socket_error(AsyncSocketError code, const std::string& description);

// A system error of a read, write or accept: a peer that went away is kAsyncSocketClosed,
// anything else kAsyncSocketOther; the system's text is the description.
foundation::ErrorPtr socket_error(const boost::system::error_code& ec);

}  // namespace pavonar::net::detail
