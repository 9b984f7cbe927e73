#include "platform/replaykit/capture_source_factory.h"

#include <charconv>
#include <cstdlib>

#include "platform/foundation/paths.h"
#include "platform/log/log.h"
#include "platform/replaykit/portal_video_source.h"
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

// The rate of "NAME" or "NAME@FPS"; none with the problem in `error`.
std::optional<int> screen_rate(std::string_view text, std::string_view name, std::string& error) {
  int fps = kDefaultScreenFps;
  std::string_view rest = text.substr(name.size());
  if (!rest.empty()) {
    std::string_view rate = rest.substr(1);
    auto [end, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), fps);
    if (rest.front() != '@' || ec != std::errc() || end != rate.data() + rate.size() || fps < 1 ||
        fps > kMaxScreenFps) {
      error = log::format("bad video source '%.*s': expected %.*s or %.*s@FPS (1 to %d)",
                          int(text.size()), text.data(), int(name.size()), name.data(),
                          int(name.size()), name.data(), kMaxScreenFps);
      return std::nullopt;
    }
  }
  return fps;
}

std::optional<CaptureSourcePtr> make_x11(std::string_view text, std::string& error) {
  auto fps = screen_rate(text, "x11", error);
  if (!fps) return std::nullopt;
  return std::make_unique<X11VideoSource>(display_from_environment(), *fps);
}

std::optional<CaptureSourcePtr> make_portal(std::string_view text, std::string& error) {
  auto fps = screen_rate(text, "portal", error);
  if (!fps) return std::nullopt;
  return std::make_unique<PortalVideoSource>(portal_token_file(), *fps);
}

}  // namespace

std::filesystem::path portal_token_file() {
  return foundation::paths::settings_dir() / "screen-share-token";
}

std::string default_video_source() {
  // On Wayland, Xwayland's DISPLAY shows only X clients' windows: the portal is the screen.
  if (is_wayland_session()) return "portal";
  return display_from_environment().empty() ? "synthetic" : "x11";
}

std::optional<CaptureSourcePtr> make_video_source(std::string_view text, std::string& error) {
  if (text == "none") return CaptureSourcePtr();
  if (text.substr(0, 3) == "x11") return make_x11(text, error);
  if (text.substr(0, 6) == "portal") return make_portal(text, error);
  if (text.substr(0, 9) == "synthetic") {
    auto settings = parse_synthetic_video(text, error);
    if (!settings) return std::nullopt;
    return std::make_unique<SyntheticVideoSource>(*settings);
  }
  error = log::format("unknown video source '%.*s' (portal, x11, synthetic or none)", int(text.size()),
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
  auto video_source = make_video_source(video ? *video : default_video_source(), error);
  if (!video_source) return std::nullopt;
  sources.video = std::move(*video_source);
  auto audio_source = make_audio_source(audio ? *audio : "pulse", error);
  if (!audio_source) return std::nullopt;
  sources.audio = std::move(*audio_source);
  sources.audio_is_default = !audio;
  return sources;
}

}  // namespace pavonar::replaykit
