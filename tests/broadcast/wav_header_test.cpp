/*
 * Checks the 44-byte WAV header built from an audio format, once in full and once for the fields
 * that depend on integer samples.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "broadcast/wav_header.h"

using namespace pavonar;

TEST(WavHeader, StereoFloat64At48kHz) {
  media::AudioStreamBasicDescription out;
  out.sample_rate = 48000;
  out.format_flags = media::kAudioFormatFlagIsFloat;
  out.bits_per_channel = 64;
  out.channels_per_frame = 2;
  out.bytes_per_frame = out.bytes_per_packet = 16;
  out.frames_per_packet = 1;
  // Numbers are little-endian. The byte rate is 48000 * 16 = 768000, and the RIFF size is the data
  // size plus 36.
  const uint8_t expected[44] = {
      'R', 'I', 'F', 'F', 0x24, 0xCA, 0x9A, 0x3B, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0, 3, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xB8, 0x0B, 0x00,
      16, 0, 64, 0, 'd', 'a', 't', 'a', 0x00, 0xCA, 0x9A, 0x3B};
  auto h = broadcast::wav_header(out);
  EXPECT_EQ(std::memcmp(h.data(), expected, 44), 0);
}

TEST(WavHeader, SignedIntegerFormatGetsTagOne) {
  media::AudioStreamBasicDescription out;
  out.sample_rate = 44100.7;
  out.format_flags = media::kAudioFormatFlagIsSignedInteger;
  out.bits_per_channel = 16;
  out.channels_per_frame = 1;
  out.bytes_per_frame = 2;
  auto h = broadcast::wav_header(out);
  EXPECT_EQ(h[20], 1);
  EXPECT_EQ(h[24] | h[25] << 8 | h[26] << 16, 44100);  // rate truncated
  // The byte rate uses the truncated sample rate: 44100 * 2 = 88200, where 44100.7 would give
  // 88201.
  EXPECT_EQ(h[28] | h[29] << 8 | h[30] << 16, 88200);
}
