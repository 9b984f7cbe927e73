#pragma once
// Linear-PCM stream descriptions, as the capture hands them over with each audio buffer.

#include <cstdint>

namespace pavonar::media {

inline constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'

// Format flags of a linear-PCM description.
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

struct AudioStreamBasicDescription {
  double sample_rate = 0;
  uint32_t format_id = kAudioFormatLinearPCM;
  uint32_t format_flags = 0;
  uint32_t bytes_per_packet = 0;
  uint32_t frames_per_packet = 0;
  uint32_t bytes_per_frame = 0;  // of one channel's buffer when non-interleaved
  uint32_t channels_per_frame = 0;
  uint32_t bits_per_channel = 0;

  bool is_float() const { return format_flags & kAudioFormatFlagIsFloat; }
  bool is_big_endian() const { return format_flags & kAudioFormatFlagIsBigEndian; }
  bool is_non_interleaved() const { return format_flags & kAudioFormatFlagIsNonInterleaved; }
  bool operator==(const AudioStreamBasicDescription&) const = default;
};

}  // namespace pavonar::media
