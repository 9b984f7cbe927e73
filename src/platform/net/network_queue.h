#pragma once
// A dispatch queue whose blocks run on the sockets' own network thread. A serial queue that
// targets it gets its socket callbacks without waking another thread, and the socket calls
// it makes in return are handed over on the same thread: the cheapest path for a server
// whose every step is a short reaction to socket events. Blocks must not wait for socket
// work, and long work belongs elsewhere: while a block runs, no connection makes progress.

#include "platform/dispatch/queue.h"

namespace pavonar::net {

dispatch::QueuePtr network_queue();

}  // namespace pavonar::net
