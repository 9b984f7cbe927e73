#pragma once
// A thread that runs a tick at a steady rate until stopped, for the capture sources. A tick
// that comes late is not made up with a burst of ticks: the schedule starts again from now.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pavonar::replaykit {

class PacedThread {
 public:
  // Returns false to end the thread (after a failure).
  using Tick = std::function<bool()>;

  PacedThread() = default;
  ~PacedThread();
  PacedThread(const PacedThread&) = delete;
  PacedThread& operator=(const PacedThread&) = delete;

  // The first tick runs at once, the next ones every `interval`.
  void start(std::chrono::nanoseconds interval, Tick tick);
  // Wakes the thread and joins it; no tick runs once it returns. Not from inside a tick.
  void stop();
  // True once stop() was called: a tick that waits on something outside should give up.
  bool stopping() const { return stop_requested_; }

  // Until when the running tick may wait for something to take (a screen that changes about
  // as often as the ticks come changes just after a tick as often as just before it; waiting
  // takes the change when it comes rather than at the next tick, which would take two changes
  // as one) and still end before the next tick is due: 7/8 of the way there. From a tick only.
  std::chrono::steady_clock::time_point wait_limit() const {
    return tick_started_ + interval_ - interval_ / 8;
  }

 private:
  void run(std::chrono::nanoseconds interval);

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> stop_requested_{false};
  Tick tick_;
  // Set before the thread starts and before each tick, read by that tick.
  std::chrono::nanoseconds interval_{0};
  std::chrono::steady_clock::time_point tick_started_{};
};

}  // namespace pavonar::replaykit
