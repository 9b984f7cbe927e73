/*
 * Starts waiting operations on a global queue while slots are free. Both add() and each finished
 * operation call pump(), so a freed slot is refilled without a dedicated thread.
 */
#include "platform/dispatch/operation_queue.h"

namespace pavonar::dispatch {

OperationQueue::OperationQueue(int max_concurrent, Priority priority)
    : max_(max_concurrent < 1 ? 1 : max_concurrent), target_(global_queue(priority)) {}

std::shared_ptr<OperationQueue> OperationQueue::make(int max_concurrent, Priority priority) {
  return std::shared_ptr<OperationQueue>(new OperationQueue(max_concurrent, priority));
}

void OperationQueue::add(Block operation) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(operation));
  }
  pump();
}

void OperationQueue::cancel_all() {
  // Declared before the lock, so the dropped blocks are destroyed after the mutex is released.
  std::deque<Block> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(waiting_);
}

std::size_t OperationQueue::pending() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + static_cast<std::size_t>(running_);
}

void OperationQueue::pump() {
  for (;;) {
    Block next;
    {
      std::lock_guard lock(mutex_);
      if (running_ >= max_ || waiting_.empty()) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
      // The slot is claimed before submission: with a limit of 2 and three operations, two start
      // and the third waits until one ends.
      ++running_;
    }
    target_->async([self = shared_from_this(), next = std::move(next)] {
      next();
      {
        std::lock_guard lock(self->mutex_);
        --self->running_;
      }
      self->pump();
    });
  }
}

}  // namespace pavonar::dispatch
