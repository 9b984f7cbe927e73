#pragma once
// When a capture source handed its samples over, for the tests of its pace.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/replaykit/capture_source.h"

namespace pavonar::test {

class ArrivalTimes {
 public:
  using Clock = std::chrono::steady_clock;

  // A sink for the source that notes when each sample comes.
  replaykit::CaptureSource::SampleSink sink() {
    return [this](const media::SampleBufferPtr&) {
      std::lock_guard lock(mutex_);
      times_.push_back(Clock::now());
    };
  }

  // When the sample `index` (from 0) came; none while it has not.
  std::optional<Clock::time_point> at(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (times_.size() <= index) return std::nullopt;
    return times_[index];
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

}  // namespace pavonar::test
