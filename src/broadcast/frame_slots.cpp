/*
 * Guards two frame stores with their own mutexes, so each call is atomic but an answer such as
 * count() may be outdated once it returns.
 */
#include "broadcast/frame_slots.h"

namespace pavonar::broadcast {

void NewestFrameSlot::replace(DataPtr frame) {
  DataPtr old;
  std::lock_guard lock(mutex_);
  old.swap(frame_);
  frame_ = std::move(frame);
  // `old` is released after the lock: the last reader may free a large buffer.
}

DataPtr NewestFrameSlot::take_reference() const {
  std::lock_guard lock(mutex_);
  if (!frame_ || frame_->empty()) return nullptr;
  return frame_;
}

bool DelayLine::exists() const {
  std::lock_guard lock(mutex_);
  return exists_;
}

void DelayLine::create() {
  std::lock_guard lock(mutex_);
  exists_ = true;
}

std::size_t DelayLine::count() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

DataPtr DelayLine::pop_oldest() {
  std::lock_guard lock(mutex_);
  // An empty line is a normal result; image requests then fall back to the newest frame.
  if (frames_.empty()) return nullptr;
  DataPtr oldest = std::move(frames_.front());
  frames_.pop_front();
  return oldest;
}

std::size_t DelayLine::append(DataPtr frame) {
  std::lock_guard lock(mutex_);
  frames_.push_back(std::move(frame));
  return frames_.size();
}

void DelayLine::clear() {
  // Declared before the lock, so the frames are destroyed after the mutex is released. exists_
  // stays true.
  std::deque<DataPtr> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(frames_);
}

}  // namespace pavonar::broadcast
