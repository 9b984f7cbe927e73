#include "platform/replaykit/capture_stamp.h"

namespace pavonar::replaykit {

std::optional<uint64_t> read_capture_stamp(const uint8_t* grey, int width, int height, int stride) {
  const int square = capture_stamp_square(height);
  const int squares = kCaptureStampSquares;
  const int left = width - squares * square;
  if (grey == nullptr || left < 0 || height < square) return std::nullopt;
  const auto white = [&](int i) { return grey[(square / 2) * stride + left + i * square + square / 2] > 128; };
  if (!white(0) || white(squares - 2) || !white(squares - 1)) return std::nullopt;
  uint64_t value = 0;
  for (int bit = 0; bit < kCaptureStampBits; ++bit) value = (value << 1) | (white(1 + bit) ? 1 : 0);
  return value;
}

}  // namespace pavonar::replaykit
