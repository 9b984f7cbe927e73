#pragma once
// Latency from capture to arrival of pictures that carry a capture stamp (the synthetic
// source's), counted once per distinct picture.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavonar::rokusim {

class LatencyMeter {
 public:
  // A good picture arrived; `stamp` is its capture stamp, if any.
  void picture(std::optional<uint64_t> stamp, uint64_t now_us);
  // "latency_ms p50 X p95 Y max Z new_frames N" for the pictures since the last report;
  // empty when none carried a new stamp.
  std::string report();

 private:
  std::optional<uint64_t> last_stamp_;
  std::vector<double> samples_ms_;
};

}  // namespace pavonar::rokusim
