#include "platform/replaykit/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include "platform/dispatch/stop_signals.h"

namespace pavonar::replaykit {

StopSignalWaiter::StopSignalWaiter(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  thread_ = std::thread([this] { run(); });
}

StopSignalWaiter::~StopSignalWaiter() {
  closing_ = true;
  // A signal aimed at the waiting thread alone wakes it; it is blocked there, so it is only
  // ever taken by sigwait and never ends the process.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void StopSignalWaiter::run() {
  const sigset_t set = dispatch::stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  while (true) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (closing_) return;
    on_signal_(signal);
  }
}

}  // namespace pavonar::replaykit
