#include "platform/dispatch/block_timer.h"

namespace pavonar::dispatch {

void BlockTimer::invalidate() {
  Block dropped;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    valid_ = false;
    dropped = std::move(block_);
    block_ = nullptr;
  }
  // The block may own this timer's last holder; it is dropped outside the lock, on return.
  stop_clock();
}

bool BlockTimer::is_valid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

void BlockTimer::fire() {
  Block block;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    block = block_;
  }
  // The block may invalidate the timer and drop the last outside holder while it runs.
  auto keep = shared_from_this();
  block();
  if (!repeats_) invalidate();
}

}  // namespace pavonar::dispatch
