#pragma once
// SIGINT and SIGTERM end a broadcast. They are blocked in every thread and taken by one
// waiting thread (sigwait), so their handling runs as ordinary code, never in a handler.

#include <atomic>
#include <functional>
#include <thread>

namespace pavonar::replaykit {

// Waits for SIGINT or SIGTERM on a thread of its own and calls `on_signal` for each one,
// on that thread, until destroyed. The creating thread must have called
// dispatch::block_stop_signals().
class StopSignalWaiter {
 public:
  explicit StopSignalWaiter(std::function<void(int signal)> on_signal);
  ~StopSignalWaiter();
  StopSignalWaiter(const StopSignalWaiter&) = delete;
  StopSignalWaiter& operator=(const StopSignalWaiter&) = delete;

 private:
  void run();

  std::function<void(int)> on_signal_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace pavonar::replaykit
