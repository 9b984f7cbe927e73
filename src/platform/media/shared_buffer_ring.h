#pragma once
// A few byte buffers that a producer hands out again and again as immutable shared frames,
// so steady production allocates nothing. A buffer is written again only once the ring holds
// its only reference, that is when every reader has let go of it; readers never see bytes
// change. A reader that keeps many frames only makes the ring fall back to one-off buffers.
//
// One producer thread at a time; readers may hold and release frames on any thread (see
// sole_reference.h for why that is safe). Readers keep strong references only.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/foundation/data.h"

namespace pavonar::media {

class SharedBufferRing {
 public:
  // At most `capacity` buffers are kept (made as needed), each with room for
  // `reserve_bytes` when made.
  SharedBufferRing(std::size_t capacity, std::size_t reserve_bytes);

  // The buffer to fill next, which nobody else holds: a free ring buffer, a new one while
  // the ring is not full, else a one-off buffer. Its old contents are left as they were.
  // Calling it again before hand_out() picks again (the unused buffer stays free).
  foundation::Data& next();

  // The buffer filled after next(), handed out as an immutable frame.
  foundation::DataPtr hand_out();

  // How many buffers handed out earlier every reader has let go of since the last call.
  std::size_t collect_released();

  std::size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    std::shared_ptr<foundation::Data> buffer;
    bool handed_out = false;
  };

  std::size_t capacity_;
  std::size_t reserve_bytes_;
  std::vector<Slot> slots_;
  Slot* picked_ = nullptr;                           // a ring buffer, or
  std::shared_ptr<foundation::Data> one_off_;        // a buffer beyond the ring
  std::vector<std::weak_ptr<const foundation::Data>> one_offs_out_;  // to notice their release
  std::size_t released_uncounted_ = 0;
};

}  // namespace pavonar::media
