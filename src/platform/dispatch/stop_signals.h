#pragma once
// SIGINT and SIGTERM end both programs. They are blocked in every thread and taken by one
// reader (sigwait or a signalfd), so their handling runs as ordinary code, never in a handler.

#include <signal.h>

namespace pavonar::dispatch {

// SIGINT and SIGTERM.
sigset_t stop_signal_set();

// Blocks them in the calling thread; threads started later inherit the block. Call it first
// thing in main(), before any thread starts.
void block_stop_signals();

}  // namespace pavonar::dispatch
