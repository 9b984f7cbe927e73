#pragma once
// The one audio format the capture sources deliver: 48 kHz stereo, signed 16-bit
// little-endian, interleaved, handed over in chunks of 1024 frames.

#include <cstdint>

#include "platform/media/audio_format.h"

namespace pavonar::replaykit {

inline constexpr uint32_t kCaptureSampleRate = 48000;
inline constexpr uint32_t kCaptureChannels = 2;
inline constexpr uint32_t kCaptureBytesPerFrame = kCaptureChannels * 2;
inline constexpr uint32_t kCaptureChunkFrames = 1024;

inline media::AudioStreamBasicDescription capture_audio_format() {
  media::AudioStreamBasicDescription format;
  format.sample_rate = kCaptureSampleRate;
  format.format_id = media::kAudioFormatLinearPCM;
  format.format_flags = media::kAudioFormatFlagIsSignedInteger | media::kAudioFormatFlagIsPacked;
  format.bytes_per_packet = kCaptureBytesPerFrame;
  format.frames_per_packet = 1;
  format.bytes_per_frame = kCaptureBytesPerFrame;
  format.channels_per_frame = kCaptureChannels;
  format.bits_per_channel = 16;
  return format;
}

}  // namespace pavonar::replaykit
