#pragma once
// The one Asio context that drives every asynchronous socket, run by one thread of its own.
// Socket handlers only move bytes and post results to their callers' queues, so one thread
// keeps up with many connections and no strand is needed.

#include <boost/asio/io_context.hpp>

namespace pavonar::net::detail {

// Started on first use. At process exit the thread is stopped and joined, so no handler runs
// while statics are destroyed; the context itself is never destroyed, so sockets that outlive
// it can still hand their Asio objects back to it.
boost::asio::io_context& network_context();

// True on the network thread.
bool on_network_thread();

}  // namespace pavonar::net::detail
