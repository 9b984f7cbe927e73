/*
 * Keeps a mutex-guarded count whose drop to zero wakes the waiters and hands each stored
 * notification to its queue.
 */
#include "platform/dispatch/group.h"

namespace pavonar::dispatch {

void Group::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void Group::leave() {
  std::vector<std::pair<QueuePtr, Block>> ready;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return;
    if (--count_ > 0) return;
    // Taking the whole list submits each notification once, and submitting after the unlock lets
    // queues and blocks call back into the group.
    ready.swap(notifications_);
  }
  cv_.notify_all();
  for (auto& [queue, block] : ready) queue->async(std::move(block));
}

bool Group::wait(Duration timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return count_ == 0; });
}

void Group::notify(QueuePtr queue, Block block) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      notifications_.emplace_back(std::move(queue), std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

}  // namespace pavonar::dispatch
