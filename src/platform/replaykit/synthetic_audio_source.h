#pragma once
// The synthetic sound: a 1 kHz sine tone in the capture format, chunk after chunk at real-time
// pace. Its phase follows the frame count, so the same chunk always holds the same samples.

#include <cstdint>

#include "platform/foundation/data.h"
#include "platform/replaykit/capture_source.h"
#include "platform/replaykit/paced_thread.h"
#include "platform/replaykit/recycler.h"

namespace pavonar::replaykit {

class SyntheticAudioSource final : public CaptureSource {
 public:
  SyntheticAudioSource();
  ~SyntheticAudioSource() override;

  std::string description() const override;
  std::optional<std::string> open() override { return std::nullopt; }
  void start(SampleSink sink, EndHandler on_end) override;
  void stop() override;

  // Writes `frames` interleaved stereo frames of the tone, the first being frame `first`.
  static void fill_tone(int16_t* out, uint64_t first, uint32_t frames);

 private:
  bool capture(const SampleSink& sink);

  Recycler<foundation::Data> chunks_;
  uint64_t next_frame_ = 0;
  PacedThread thread_;
};

}  // namespace pavonar::replaykit
