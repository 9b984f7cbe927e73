#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/queue.h"

namespace pavonar::dispatch {

// A counting semaphore: wait() takes one unit, signal() gives one back.
class Semaphore {
 public:
  explicit Semaphore(long value) : value_(value) {}
  // Waits at most `timeout`; true when a unit was taken.
  bool wait(Duration timeout);
  void wait();
  // Takes a unit only when one is free at once.
  bool try_wait();
  void signal();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long value_;
};

}  // namespace pavonar::dispatch
