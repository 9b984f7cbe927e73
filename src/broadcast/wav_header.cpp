#include "broadcast/wav_header.h"

#include <cstring>

namespace pavonar::broadcast {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::array<uint8_t, 44> wav_header(const media::AudioStreamBasicDescription& f) {
  std::array<uint8_t, 44> h{};
  const auto rate = static_cast<int32_t>(f.sample_rate);
  const auto channels = static_cast<int32_t>(f.channels_per_frame);
  const auto bits = static_cast<int32_t>(f.bits_per_channel);
  const uint16_t format_tag = (f.format_flags & media::kAudioFormatFlagIsSignedInteger) ? 1 : 3;
  // Signed 32-bit arithmetic as the receiver expects; wraps only for absurd formats.
  const auto byte_rate = static_cast<uint32_t>(
      static_cast<int64_t>(channels) * rate * bits / 8);

  std::memcpy(&h[0], "RIFF", 4);
  put32(&h[4], 1000000036u);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put32(&h[16], 16);
  put16(&h[20], format_tag);
  put16(&h[22], static_cast<uint16_t>(channels));
  put32(&h[24], static_cast<uint32_t>(rate));
  put32(&h[28], byte_rate);
  put16(&h[32], static_cast<uint16_t>(f.bytes_per_frame));
  put16(&h[34], static_cast<uint16_t>(bits));
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], 1000000000u);
  return h;
}

}  // namespace pavonar::broadcast
