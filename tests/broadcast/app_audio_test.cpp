// App audio end to end: captured 16-bit PCM in, a WAV stream of 64-bit float PCM out over the
// receiver's audio connection.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "receiver_wire.h"
#include "common/shared_settings.h"
#include "handler_harness.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using pavonar::test::LoopbackClient;
using pavonar::test::ScopedEnv;
using pavonar::test::wait_until;
namespace common = pavonar::common;

namespace pavonar::broadcast::test {
namespace {

// RIFF header of a 48 kHz stereo stream of IEEE float (tag 3) 64-bit samples.
const std::string kWavHeader = std::string(
    "RIFF\x24\xCA\x9A\x3B"
    "WAVE"
    "fmt \x10\x00\x00\x00"
    "\x03\x00\x02\x00"
    "\x80\xBB\x00\x00"
    "\x00\xB8\x0B\x00"
    "\x10\x00\x40\x00"
    "data\x00\xCA\x9A\x3B",
    44);

constexpr double kRate = 48000;
constexpr uint32_t kFrames = 1024;
constexpr double kToneHz = 1000;

// The 1 kHz tone at half scale on the left, inverted on the right, so that a swap of the
// channels shows.
int16_t tone(uint64_t frame, int channel) {
  const auto left = int16_t(std::lround(16384 * std::sin(2 * M_PI * kToneHz * double(frame) / kRate)));
  return channel == 0 ? left : int16_t(-left);
}

struct AudioCase {
  const char* name;
  int level;  // 15 and later read one interleaved buffer without copying
  bool planar_big_endian;
  bool roomy_block = false;  // the capture's block is larger than the buffer's frames
};
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

using Signal = int16_t (*)(uint64_t frame, int channel);

// Captured buffer number `index` of a signal, as the capture hands it over.
media::SampleBufferPtr capture_buffer(const AudioCase& c, uint64_t index, Signal signal = tone) {
  media::AudioStreamBasicDescription format;
  format.sample_rate = kRate;
  format.channels_per_frame = 2;
  format.bits_per_channel = 16;
  format.frames_per_packet = 1;
  const uint64_t first = index * kFrames;
  if (!c.planar_big_endian) {
    format.format_flags = media::kAudioFormatFlagIsSignedInteger | media::kAudioFormatFlagIsPacked;
    format.bytes_per_frame = format.bytes_per_packet = 4;
    foundation::Data bytes(c.roomy_block ? 2 * kFrames * 4 : kFrames * 4);
    for (uint32_t i = 0; i < kFrames; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const int16_t v = signal(first + i, ch);
        std::memcpy(&bytes[i * 4 + ch * 2], &v, 2);  // little-endian host
      }
    }
    return media::SampleBuffer::make_audio(format, kFrames, {foundation::make_data(std::move(bytes))},
                                           {int64_t(first), int32_t(kRate)});
  }
  format.format_flags = media::kAudioFormatFlagIsSignedInteger | media::kAudioFormatFlagIsPacked |
                        media::kAudioFormatFlagIsBigEndian | media::kAudioFormatFlagIsNonInterleaved;
  format.bytes_per_frame = format.bytes_per_packet = 2;
  std::vector<foundation::DataPtr> channels;
  for (int ch = 0; ch < 2; ++ch) {
    foundation::Data bytes(kFrames * 2);
    for (uint32_t i = 0; i < kFrames; ++i) {
      const auto v = uint16_t(signal(first + i, ch));
      bytes[i * 2] = uint8_t(v >> 8);
      bytes[i * 2 + 1] = uint8_t(v);
    }
    channels.push_back(foundation::make_data(std::move(bytes)));
  }
  return media::SampleBuffer::make_audio(format, kFrames, std::move(channels), {int64_t(first), int32_t(kRate)});
}

class AppAudio : public HandlerTest, public testing::WithParamInterface<AudioCase> {};

TEST_P(AppAudio, StreamsTheToneAsWavOf64BitFloats) {
  const AudioCase& c = GetParam();
  ScopedEnv level("PAVONAR_PLATFORM_LEVEL", std::to_string(c.level));
  shared_settings()->set_bool(common::kAudio, true);
  shared_settings()->synchronize();
  start();
  connect_receiver();

  // The first buffer fixes the formats; with no audio connection yet it goes nowhere.
  handler_->processSampleBuffer(capture_buffer(c, 0), replaykit::SampleBufferType::audio_app);
  ASSERT_TRUE(wait_until([&] { return count_logged("AudioSocket not ready") == 1; }));

  LoopbackClient stream(port_);
  ASSERT_TRUE(stream.send("GET /audio.wav HTTP/1.1\r\nsound: 1\r\n\r\n"));
  ASSERT_EQ(stream.read_until("\r\n\r\n"), kAudioHeader);
  ASSERT_EQ(stream.read_exact(44), kWavHeader);

  // One buffer at a time: a chunk is dropped while the connection still has one to send.
  constexpr int kBuffers = 8;
  std::vector<double> samples;
  for (int b = 1; b <= kBuffers; ++b) {
    handler_->processSampleBuffer(capture_buffer(c, uint64_t(b)), replaykit::SampleBufferType::audio_app);
    auto chunk = stream.read_exact(kFrames * 2 * sizeof(double));
    ASSERT_TRUE(chunk) << "buffer " << b;
    const std::size_t at = samples.size();
    samples.resize(at + kFrames * 2);
    std::memcpy(&samples[at], chunk->data(), chunk->size());  // little-endian host
  }

  // Every sample is the input scaled to [-1, 1), in frame order, left then right.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const uint64_t frame = kFrames + i / 2;
    ASSERT_DOUBLE_EQ(samples[i], tone(frame, int(i % 2)) / 32768.0) << "sample " << i;
  }
  // And the stream is the tone: two zero crossings per millisecond at half scale.
  int crossings = 0;
  double peak = 0;
  for (std::size_t i = 2; i < samples.size(); i += 2) {
    crossings += (samples[i - 2] < 0) != (samples[i] < 0);
    peak = std::max(peak, std::abs(samples[i]));
  }
  const double ms = kBuffers * kFrames / kRate * 1000;
  EXPECT_NEAR(crossings, 2 * ms * kToneHz / 1000, 2);
  EXPECT_NEAR(peak, 0.5, 0.001);
}

INSTANTIATE_TEST_SUITE_P(CaptureLayouts, AppAudio,
                         testing::Values(AudioCase{"InterleavedLittleEndian", 17, false},
                                         AudioCase{"InterleavedLittleEndianCopied", 14, false},
                                         AudioCase{"PlanarBigEndian", 17, true},
                                         AudioCase{"InterleavedInALargerBlock", 17, false, true}),
                         [](const testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

// Every sample of buffer n is n (the right channel -n), so each chunk tells where it came from.
int16_t buffer_number(uint64_t frame, int channel) {
  const auto n = int16_t(frame / kFrames);
  return channel == 0 ? n : int16_t(-n);
}

TEST_F(HandlerTest, AReceiverThatDoesNotKeepUpLosesChunksInsteadOfGettingThemLate) {
  shared_settings()->set_bool(common::kAudio, true);
  shared_settings()->synchronize();
  start();
  connect_receiver();
  const AudioCase c{"", 17, false};
  handler_->processSampleBuffer(capture_buffer(c, 0, buffer_number), replaykit::SampleBufferType::audio_app);
  ASSERT_TRUE(wait_until([&] { return count_logged("AudioSocket not ready") == 1; }));

  LoopbackClient stream(port_);
  ASSERT_TRUE(stream.send("GET /audio.wav HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(stream.read_until("\r\n\r\n"), kAudioHeader);
  ASSERT_EQ(stream.read_exact(44), kWavHeader);

  // 16 MB of sound while the receiver reads nothing: far more than the sockets buffer.
  constexpr int kFlood = 1024;
  media::SampleBufferPtr last;
  for (int b = 1; b <= kFlood; ++b) {
    last = capture_buffer(c, uint64_t(b), buffer_number);
    handler_->processSampleBuffer(last, replaykit::SampleBufferType::audio_app);
  }
  ASSERT_TRUE(wait_until([&] { return last.use_count() == 1; }));  // all converted

  // The receiver catches up. Once what was kept for it has been sent, the connection is idle
  // and a marker buffer goes through; whatever came before it is all that was kept.
  constexpr uint64_t kMarker = 30000;
  std::vector<int> kept;
  for (;;) {
    auto chunk = stream.read_exact(kFrames * 2 * sizeof(double));
    ASSERT_TRUE(chunk) << "after " << kept.size() << " chunks";
    std::vector<double> samples(kFrames * 2);
    std::memcpy(samples.data(), chunk->data(), chunk->size());
    const int n = int(std::lround(samples[0] * 32768));
    ASSERT_DOUBLE_EQ(samples[kFrames * 2 - 1], -n / 32768.0);  // whole chunks only
    if (n == int(kMarker)) break;
    kept.push_back(n);
    handler_->processSampleBuffer(capture_buffer(c, kMarker, buffer_number), replaykit::SampleBufferType::audio_app);
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), 1);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()) &&
              std::adjacent_find(kept.begin(), kept.end()) == kept.end());
  // Kept back for the receiver was what the sockets could hold, not the whole flood.
  EXPECT_LT(kept.size(), std::size_t(kFlood));
}

}  // namespace
}  // namespace pavonar::broadcast::test
