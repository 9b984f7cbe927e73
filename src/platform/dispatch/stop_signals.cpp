/*
 * Builds the set of the two stop signals and adds it to the calling thread's mask, keeping signals
 * already blocked.
 */
#include "platform/dispatch/stop_signals.h"

#include <pthread.h>

namespace pavonar::dispatch {

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void block_stop_signals() {
  const sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace pavonar::dispatch
