#pragma once
#include <deque>
#include <memory>
#include <mutex>

#include "platform/dispatch/queue.h"

namespace pavonar::dispatch {

// Runs added operations on a global queue, at most `max_concurrent` at once, in order of
// addition; operations not yet started can be cancelled.
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
 public:
  static std::shared_ptr<OperationQueue> make(int max_concurrent,
                                              Priority priority = Priority::normal);
  void add(Block operation);
  // Drops every operation that has not started; running ones finish.
  void cancel_all();
  int max_concurrent() const { return max_; }
  std::size_t pending() const;

 private:
  OperationQueue(int max_concurrent, Priority priority);
  void pump();

  int max_;
  QueuePtr target_;
  mutable std::mutex mutex_;
  std::deque<Block> waiting_;
  int running_ = 0;
};

}  // namespace pavonar::dispatch
