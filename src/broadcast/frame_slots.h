#pragma once
// Where encoded frames wait for the receiver: the newest-frame slot, which every new frame
// replaces, and the delay line, which holds frames back behind the sound. Both hand out
// shared references to immutable JPEG bytes; nothing is copied.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/foundation/data.h"

namespace pavonar::broadcast {

using foundation::DataPtr;

class NewestFrameSlot {
 public:
  void replace(DataPtr frame);
  // The newest frame when there is one with bytes in it.
  DataPtr take_reference() const;

 private:
  mutable std::mutex mutex_;
  DataPtr frame_;
};

// First in, first out; "does not exist" until first created (the encoder creates it once the
// request rate is known).
class DelayLine {
 public:
  bool exists() const;
  void create();
  std::size_t count() const;  // 0 when it does not exist
  // Removes and returns the oldest frame, when there is one.
  DataPtr pop_oldest();
  // Appends and returns the new count.
  std::size_t append(DataPtr frame);
  void clear();

 private:
  mutable std::mutex mutex_;
  bool exists_ = false;
  std::deque<DataPtr> frames_;
};

}  // namespace pavonar::broadcast
