#pragma once
// Linear-PCM stream descriptions, as the capture hands them over with each audio buffer.

#include <cstddef>
#include <cstdint>
#include <memory>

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
  bool is_signed_integer() const { return format_flags & kAudioFormatFlagIsSignedInteger; }
  bool operator==(const AudioStreamBasicDescription&) const = default;
};

// One buffer of audio bytes: all channels interleaved, or one channel of planar audio.
struct AudioBuffer {
  uint32_t number_channels = 0;
  const uint8_t* data = nullptr;
  std::size_t byte_size = 0;
};

class AudioFormat;
using AudioFormatPtr = std::shared_ptr<const AudioFormat>;

// An audio format made from a linear-PCM stream description, kept as given.
class AudioFormat {
 public:
  // nullptr unless the description is linear PCM with a rate, channels, whole-byte samples
  // and byte counts that agree with them.
  static AudioFormatPtr create(const AudioStreamBasicDescription& description);

  const AudioStreamBasicDescription& stream_description() const { return description_; }
  double sample_rate() const { return description_.sample_rate; }
  uint32_t channel_count() const { return description_.channels_per_frame; }
  bool is_interleaved() const { return !description_.is_non_interleaved(); }
  // Buffers a PCM buffer of this format has: 1 when interleaved, else one per channel.
  uint32_t buffer_count() const { return description_.is_non_interleaved() ? channel_count() : 1; }
  // Bytes one frame takes in each buffer.
  uint32_t bytes_per_frame() const { return description_.bytes_per_frame; }
  uint32_t bytes_per_sample() const { return description_.bits_per_channel / 8; }

 private:
  explicit AudioFormat(const AudioStreamBasicDescription& description)
      : description_(description) {}
  AudioStreamBasicDescription description_;
};

}  // namespace pavonar::media
