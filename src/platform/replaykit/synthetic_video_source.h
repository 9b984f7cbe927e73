#pragma once
// The synthetic screen: a deterministic moving test picture of a chosen size, pixel
// format, rate and orientation. It needs no display, so it is the default without one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/replaykit/capture_source.h"
#include "platform/replaykit/paced_thread.h"
#include "platform/replaykit/recycler.h"

namespace pavonar::replaykit {

struct SyntheticVideoSettings {
  int width = 1280;
  int height = 720;
  int fps = 30;
  media::PixelFormat format = media::PixelFormat::bgra;
  std::optional<uint32_t> orientation;  // the attachment; none leaves the frames without one

  bool operator==(const SyntheticVideoSettings&) const = default;
};

// Reads "synthetic[:WxH][@FPS][,bgra|nv12|nv12full][,orientation=N]", e.g.
// "synthetic:886x1920@30,nv12,orientation=6". None for anything else, with the problem in
// `error`.
std::optional<SyntheticVideoSettings> parse_synthetic_video(std::string_view text,
                                                            std::string& error);

class SyntheticVideoSource final : public CaptureSource {
 public:
  explicit SyntheticVideoSource(SyntheticVideoSettings settings);
  ~SyntheticVideoSource() override;

  std::string description() const override;
  std::optional<std::string> open() override { return std::nullopt; }
  void start(SampleSink sink, EndHandler on_end) override;
  void stop() override;

 private:
  bool capture(const SampleSink& sink, const EndHandler& on_end);

  SyntheticVideoSettings settings_;
  Recycler<media::PixelBuffer> buffers_;
  media::SampleBufferPtr sample_;  // refilled for each frame when nobody kept the last one
  uint64_t next_index_ = 0;
  PacedThread thread_;
};

}  // namespace pavonar::replaykit
