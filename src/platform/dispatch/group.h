#pragma once
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/queue.h"

namespace pavonar::dispatch {

// Counts outstanding work: enter() and leave() pair up; waiters and notifications run
// when the count is back at zero.
class Group {
 public:
  void enter();
  // Leaving more often than entering is a programming error and is ignored.
  void leave();
  // Waits at most `timeout` for the count to reach zero; true when it did.
  bool wait(Duration timeout);
  // Submits the block to the queue once the count is zero (at once when it already is).
  void notify(QueuePtr queue, Block block);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_ = 0;
  std::vector<std::pair<QueuePtr, Block>> notifications_;
};

}  // namespace pavonar::dispatch
