#include "platform/replaykit/capture_source_factory.h"

#include <charconv>
#include <cstdlib>

#include "platform/log/log.h"
#include "platform/replaykit/pulse_audio_source.h"
#include "platform/replaykit/synthetic_audio_source.h"
#include "platform/replaykit/synthetic_video_source.h"
#include "platform/replaykit/x11_video_source.h"

namespace pavonar::replaykit {
namespace {

constexpr int kDefaultScreenFps = 30;
constexpr int kMaxScreenFps = 120;

std::string display_from_environment() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

std::optional<CaptureSourcePtr> make_x11(std::string_view text, std::string& error) {
  int fps = kDefaultScreenFps;
  std::string_view rest = text.substr(3);
  if (!rest.empty()) {
    std::string_view rate = rest.substr(1);
    auto [end, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), fps);
    if (rest.front() != '@' || ec != std::errc() || end != rate.data() + rate.size() || fps < 1 ||
        fps > kMaxScreenFps) {
      error = log::format("bad video source '%.*s': expected x11 or x11@FPS (1 to %d)",
                          int(text.size()), text.data(), kMaxScreenFps);
      return std::nullopt;
    }
  }
  return std::make_unique<X11VideoSource>(display_from_environment(), fps);
}

}  // namespace

std::optional<CaptureSourcePtr> make_video_source(std::string_view text, std::string& error) {
  if (text == "none") return CaptureSourcePtr();
  if (text.substr(0, 3) == "x11") return make_x11(text, error);
  if (text.substr(0, 9) == "synthetic") {
    auto settings = parse_synthetic_video(text, error);
    if (!settings) return std::nullopt;
    return std::make_unique<SyntheticVideoSource>(*settings);
  }
  error = log::format("unknown video source '%.*s' (synthetic, x11 or none)", int(text.size()),
                      text.data());
  return std::nullopt;
}

std::optional<CaptureSourcePtr> make_audio_source(std::string_view text, std::string& error) {
  if (text == "none") return CaptureSourcePtr();
  if (text == "synthetic") return std::make_unique<SyntheticAudioSource>();
  if (text == "pulse") return std::make_unique<PulseAudioSource>();
  error = log::format("unknown audio source '%.*s' (synthetic, pulse or none)", int(text.size()),
                      text.data());
  return std::nullopt;
}

std::optional<CaptureSources> make_capture_sources(const std::optional<std::string>& video,
                                                   const std::optional<std::string>& audio,
                                                   std::string& error) {
  CaptureSources sources;
  auto video_source = make_video_source(video                                ? *video
                                        : display_from_environment().empty() ? "synthetic"
                                                                             : "x11",
                                        error);
  if (!video_source) return std::nullopt;
  sources.video = std::move(*video_source);
  auto audio_source = make_audio_source(audio ? *audio : "pulse", error);
  if (!audio_source) return std::nullopt;
  sources.audio = std::move(*audio_source);
  sources.audio_is_default = !audio;
  return sources;
}

}  // namespace pavonar::replaykit
