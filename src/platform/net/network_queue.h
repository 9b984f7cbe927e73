#pragma once
// A dispatch queue whose blocks run on the sockets' own network thread. A serial queue that
// targets it gets its socket callbacks without waking another thread, and the socket calls
// it makes in return are handed over on the same thread: the cheapest path for a server
// whose every step is a short reaction to socket events. Blocks must not wait for socket
// work, and long work belongs elsewhere: while a block runs, no connection makes progress.

#include "platform/dispatch/queue.h"

namespace pavonar::net {

dispatch::QueuePtr network_queue();

namespace detail {

// Spans one completion handler of a socket on the network thread. Blocks that the handler
// submits to network_queue() run when the span ends, in the same turn of the event loop,
// rather than after the loop has polled for events once more. Blocks submitted while those
// run take the usual way, so a queue that yields the thread after a batch still yields.
// A turn's blocks keep their order, but may pass blocks that wait in the loop already; a
// serial queue that targets the network queue keeps its own order either way.
class NetworkTurn {
 public:
  NetworkTurn();
  ~NetworkTurn();
  NetworkTurn(const NetworkTurn&) = delete;
  NetworkTurn& operator=(const NetworkTurn&) = delete;

 private:
  int uncaught_exceptions_;
};

}  // namespace detail
}  // namespace pavonar::net
