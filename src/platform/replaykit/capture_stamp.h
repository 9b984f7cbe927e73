#pragma once
// A machine-readable capture time in the synthetic picture: 48 bits of the monotonic clock
// in microseconds, drawn as black and white squares along the top right edge after a white
// start square and before a black and a white end square. Whoever receives the picture on the same
// machine reads it back to measure the latency from capture to display.

#include <chrono>
#include <cstdint>
#include <optional>

namespace pavonar::replaykit {

inline constexpr int kCaptureStampBits = 48;
inline constexpr int kCaptureStampSquares = kCaptureStampBits + 3;

// The side of one square for a picture of that height; the stamp scales with the picture.
inline int capture_stamp_square(int height) { return height / 45 > 4 ? height / 45 : 4; }

// Microseconds of the monotonic clock (the clock every process of the machine shares).
inline uint64_t capture_stamp_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Reads the stamp from an 8-bit grey picture; none when the picture carries no stamp.
std::optional<uint64_t> read_capture_stamp(const uint8_t* grey, int width, int height, int stride);

}  // namespace pavonar::replaykit
