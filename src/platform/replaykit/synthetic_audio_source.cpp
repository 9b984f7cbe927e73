/*
 * Generates a sine tone as capture audio on a paced thread. Each tick claims the next range of
 * frame numbers, takes a buffer from a small pool, writes the tone into it and passes it to the
 * sink as a timed sample. The number of a chunk's first frame sets both its phase and its
 * timestamp, so after a skipped chunk the tone resumes where it would have been, with a gap in
 * time.
 */
#include "platform/replaykit/synthetic_audio_source.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/replaykit/capture_audio_format.h"

namespace pavonar::replaykit {
namespace {

constexpr uint32_t kToneHz = 1000;
// 1 kHz at 48 kHz repeats every 48 frames exactly, so one period serves every chunk.
constexpr uint32_t kPeriod = kCaptureSampleRate / kToneHz;
constexpr double kAmplitude = 8192;  // -12 dBFS
constexpr std::size_t kChunkPoolSize = 4;

const std::array<int16_t, kPeriod>& tone_period() {
  static const auto table = [] {
    std::array<int16_t, kPeriod> t{};
    for (uint32_t i = 0; i < kPeriod; ++i)
      t[i] = int16_t(std::lround(kAmplitude * std::sin(2 * std::numbers::pi * i / kPeriod)));
    return t;
  }();
  return table;
}

}  // namespace

SyntheticAudioSource::SyntheticAudioSource()
    : chunks_(kChunkPoolSize, [] {
        return std::make_shared<foundation::Data>(kCaptureChunkFrames * kCaptureBytesPerFrame);
      }) {}

// Stops the thread while the pool and counter used by its callback still exist.
SyntheticAudioSource::~SyntheticAudioSource() { stop(); }

std::string SyntheticAudioSource::description() const {
  return "synthetic 1 kHz tone, 48 kHz stereo";
}

void SyntheticAudioSource::fill_tone(int16_t* out, uint64_t first, uint32_t frames) {
  const auto& period = tone_period();
  for (uint32_t i = 0; i < frames; ++i) {
    // The frame number alone picks the entry: with a period of 48, frame 100 reads entry 4
    // whichever chunk it falls in.
    int16_t sample = period[(first + i) % kPeriod];
    out[2 * i] = sample;
    out[2 * i + 1] = sample;
  }
}

// The end handler is dropped because capture() always returns true and so has no end to report.
void SyntheticAudioSource::start(SampleSink sink, EndHandler) {
  next_frame_ = 0;
  constexpr auto chunk =
      std::chrono::nanoseconds(int64_t(kCaptureChunkFrames) * 1'000'000'000 / kCaptureSampleRate);
  thread_.start(chunk, [this, sink = std::move(sink)] { return capture(sink); });
}

void SyntheticAudioSource::stop() { thread_.stop(); }

bool SyntheticAudioSource::capture(const SampleSink& sink) {
  const uint64_t first = next_frame_;
  next_frame_ += kCaptureChunkFrames;
  auto chunk = chunks_.acquire();
  if (!chunk) return true;  // every chunk is still in use downstream: this one is skipped
  // Little-endian hosts only, like the rest of the capture path.
  fill_tone(reinterpret_cast<int16_t*>(chunk->data()), first, kCaptureChunkFrames);
  sink(media::SampleBuffer::make_audio(
      capture_audio_format(), kCaptureChunkFrames, {chunk},
      media::MediaTime{int64_t(first), int32_t(kCaptureSampleRate)}));
  return true;
}

}  // namespace pavonar::replaykit
