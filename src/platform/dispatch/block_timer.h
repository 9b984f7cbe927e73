#pragma once
// What every main-loop timer shares, whatever clock drives it: the block, the valid flag,
// firing and invalidation. A loop's timer adds only how it is armed and how it is stopped.

#include <memory>
#include <mutex>

#include "platform/dispatch/main_loop.h"

namespace pavonar::dispatch {

class BlockTimer : public Timer, public std::enable_shared_from_this<BlockTimer> {
 public:
  void invalidate() final;
  bool is_valid() const final;
  void fire() final;

 protected:
  BlockTimer(bool repeats, Block block) : repeats_(repeats), block_(std::move(block)) {}
  bool repeats() const { return repeats_; }
  // This timer as the loop's own timer class, for blocks that keep it alive.
  template <class T>
  std::shared_ptr<T> shared_as() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  // Stops the loop's own clock; called once, by invalidate(), after the block was let go.
  virtual void stop_clock() = 0;

 private:
  const bool repeats_;
  mutable std::mutex mutex_;
  bool valid_ = true;
  Block block_;
};

}  // namespace pavonar::dispatch
