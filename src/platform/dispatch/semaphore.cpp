/*
 * Counts free units under a mutex; the predicate is checked again on wake-up, so a spurious
 * wake-up or a unit already taken by another thread lets no waiter through.
 */
#include "platform/dispatch/semaphore.h"

namespace pavonar::dispatch {

bool Semaphore::wait(Duration timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return value_ > 0; })) return false;
  --value_;
  return true;
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return value_ > 0; });
  --value_;
}

bool Semaphore::try_wait() {
  std::lock_guard lock(mutex_);
  if (value_ <= 0) return false;
  --value_;
  return true;
}

void Semaphore::signal() {
  {
    std::lock_guard lock(mutex_);
    ++value_;
  }
  cv_.notify_one();
}

}  // namespace pavonar::dispatch
