#include "latency_meter.h"

#include <algorithm>

#include "platform/log/log.h"

namespace pavonar::rokusim {

void LatencyMeter::picture(std::optional<uint64_t> stamp, uint64_t now_us) {
  if (!stamp || stamp == last_stamp_) return;
  last_stamp_ = stamp;
  if (now_us >= *stamp) samples_ms_.push_back(double(now_us - *stamp) / 1000.0);
}

std::string LatencyMeter::report() {
  if (samples_ms_.empty()) return {};
  std::sort(samples_ms_.begin(), samples_ms_.end());
  const auto at = [this](double q) { return samples_ms_[std::size_t(q * double(samples_ms_.size() - 1))]; };
  std::string line = log::format("latency_ms p50 %.2f p95 %.2f max %.2f new_frames %zu", at(0.5), at(0.95),
                                 samples_ms_.back(), samples_ms_.size());
  samples_ms_.clear();
  return line;
}

}  // namespace pavonar::rokusim
