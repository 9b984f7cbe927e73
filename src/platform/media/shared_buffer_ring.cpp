#include "platform/media/shared_buffer_ring.h"

#include "platform/media/sole_reference.h"

namespace pavonar::media {

namespace {

// Handed-out one-off buffers watched for their release; beyond this many a release goes
// uncounted rather than the list growing during a frame.
constexpr std::size_t kWatchedOneOffs = 64;

}  // namespace

SharedBufferRing::SharedBufferRing(std::size_t capacity, std::size_t reserve_bytes)
    : capacity_(capacity), reserve_bytes_(reserve_bytes) {
  slots_.reserve(capacity_);
  one_offs_out_.reserve(kWatchedOneOffs);
}

foundation::Data& SharedBufferRing::next() {
  picked_ = nullptr;
  one_off_.reset();
  for (auto& slot : slots_) {
    if (is_sole_reference(slot.buffer)) {
      if (slot.handed_out) ++released_uncounted_;  // found back before collect_released()
      slot.handed_out = false;
      picked_ = &slot;
      return *slot.buffer;
    }
  }
  if (slots_.size() < capacity_) {
    auto buffer = std::make_shared<foundation::Data>();
    buffer->reserve(reserve_bytes_);
    slots_.push_back({std::move(buffer), false});
    picked_ = &slots_.back();
    return *picked_->buffer;
  }
  one_off_ = std::make_shared<foundation::Data>();
  return *one_off_;
}

foundation::DataPtr SharedBufferRing::hand_out() {
  if (picked_) {
    picked_->handed_out = true;
    foundation::DataPtr frame = picked_->buffer;
    picked_ = nullptr;
    return frame;
  }
  foundation::DataPtr frame = std::move(one_off_);
  if (frame && one_offs_out_.size() < one_offs_out_.capacity()) one_offs_out_.push_back(frame);
  return frame;
}

std::size_t SharedBufferRing::collect_released() {
  std::size_t released = released_uncounted_;
  released_uncounted_ = 0;
  for (auto& slot : slots_) {
    if (slot.handed_out && is_sole_reference(slot.buffer)) {
      slot.handed_out = false;
      ++released;
    }
  }
  for (std::size_t i = 0; i < one_offs_out_.size();) {
    if (one_offs_out_[i].expired()) {
      if (i + 1 != one_offs_out_.size()) one_offs_out_[i] = std::move(one_offs_out_.back());
      one_offs_out_.pop_back();
      ++released;
    } else {
      ++i;
    }
  }
  return released;
}

}  // namespace pavonar::media
