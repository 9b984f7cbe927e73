#pragma once
// The desktop's sound: the monitor of the default PulseAudio (or PipeWire) sink, that is
// what the desktop plays, recorded in the capture format and handed over in whole chunks.
// When the desktop's output changes (a headset plugged in, HDMI picked), the recording moves
// to the new default sink's monitor.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/replaykit/capture_source.h"

namespace pavonar::replaykit {

class PulseAudioSource final : public CaptureSource {
 public:
  PulseAudioSource();
  ~PulseAudioSource() override;

  std::string description() const override;
  // Connects to the sound server (PULSE_SERVER or the default one; never starts one) and
  // opens the recording, waiting at most a few seconds for an answer.
  std::optional<std::string> open() override;
  void interrupt_open() override;
  void start(SampleSink sink, EndHandler on_end) override;
  void stop() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::mutex open_mutex_;  // the loop's making and freeing against interrupt_open()
  bool opening_ = false;
};

}  // namespace pavonar::replaykit
