#pragma once
// A small set of reusable objects (pixel buffers, audio chunks) for a capture thread, so
// the frame path allocates nothing once the set is full. An object is free again when the
// recycler holds its only reference, that is when every consumer has let go of it.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/sole_reference.h"

namespace pavonar::replaykit {

template <typename T>
class Recycler {
 public:
  using Make = std::function<std::shared_ptr<T>()>;

  Recycler(std::size_t capacity, Make make) : capacity_(capacity), make_(std::move(make)) {
    items_.reserve(capacity_);
  }

  // A free object, a new one while fewer than `capacity` exist, or nullptr when all are
  // still in use (the caller skips this sample). Call it from one thread only.
  std::shared_ptr<T> acquire() {
    for (auto& item : items_)
      if (media::is_sole_reference(item)) return item;
    if (items_.size() == capacity_) return nullptr;
    auto item = make_();
    if (item) items_.push_back(item);
    return item;
  }

  // Forgets every object (e.g. when the frame size changes); consumers keep theirs.
  void clear() { items_.clear(); }

  std::size_t size() const { return items_.size(); }

 private:
  std::size_t capacity_;
  Make make_;
  std::vector<std::shared_ptr<T>> items_;
};

}  // namespace pavonar::replaykit
