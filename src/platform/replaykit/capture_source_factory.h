#pragma once
// Picks the capture sources from the SOURCE texts of --video and --audio:
//   video: portal[@FPS], x11[@FPS], synthetic[:WxH][@FPS][,bgra|nv12|nv12full][,orientation=N],
//          none
//   audio: synthetic, pulse, none
// Without a text the video is the portal on a Wayland session, x11 when DISPLAY is set,
// else synthetic, and the audio is pulse when a sound server answers, else none.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/replaykit/capture_source.h"

namespace pavonar::replaykit {

struct CaptureSources {
  CaptureSourcePtr video;  // none: no video
  CaptureSourcePtr audio;  // none: no audio
  // The audio was not asked for by name: when it cannot open, the broadcast goes on silent.
  bool audio_is_default = false;
};

// The video source's text when none is named, from the session's environment.
std::string default_video_source();
// Where the portal source keeps the user's choice of screen (in the settings folder).
std::filesystem::path portal_token_file();

// A source for the text, nullptr for "none"; no value (with the problem in `error`) for a
// text it cannot read. Nothing connects yet.
std::optional<CaptureSourcePtr> make_video_source(std::string_view text, std::string& error);
std::optional<CaptureSourcePtr> make_audio_source(std::string_view text, std::string& error);

// Both sources; a missing text picks the default.
std::optional<CaptureSources> make_capture_sources(const std::optional<std::string>& video,
                                                   const std::optional<std::string>& audio,
                                                   std::string& error);

}  // namespace pavonar::replaykit
