#pragma once
// The screen of a Wayland session, through the desktop's screen-sharing portal: the user picks
// the monitor in the desktop's "Screen Share" dialog (once; the choice is kept), and its
// frames come over PipeWire into BGRA pixel buffers, at most `fps` times a second. The
// cursor is drawn into the picture where the portal can do so. The compositor sends frames
// only when the screen changes; a picture that was owed (picture_owed) is handed over again
// from the last frame at the next tick. The default screen on a Wayland session.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/replaykit/capture_source.h"
#include "platform/replaykit/paced_thread.h"
#include "platform/replaykit/pipewire_screen.h"
#include "platform/replaykit/screencast_portal.h"

namespace pavonar::replaykit {

class PortalVideoSource final : public CaptureSource {
 public:
  // `token_file` keeps the user's choice of monitor between broadcasts.
  PortalVideoSource(std::filesystem::path token_file, int fps);
  ~PortalVideoSource() override;

  std::string description() const override;
  void set_choosing_handler(ChoosingHandler choosing) override { choosing_ = std::move(choosing); }
  // Blocks while the desktop's dialog is shown.
  std::optional<std::string> open() override;
  bool user_declined() const override { return declined_; }
  void interrupt_open() override;
  void start(SampleSink sink, EndHandler on_end) override;
  void picture_owed() override;
  void stop() override;

 private:
  bool capture(const SampleSink& sink, const EndHandler& on_end);
  void deliver(const SampleSink& sink, media::PixelBufferPtr picture);

  int fps_;
  std::unique_ptr<ScreenCastPortal> portal_;
  ChoosingHandler choosing_;
  bool declined_ = false;
  std::unique_ptr<ScreenCast> cast_;  // once open
  std::unique_ptr<PipeWireScreen> screen_;
  uint32_t node_id_ = 0;
  media::SampleBufferPtr sample_;       // refilled for each frame when nobody kept the last one
  media::PixelBufferPtr last_picture_;  // the newest picture handed over
  std::atomic<bool> owed_{false};       // the handler asked for the picture again
  std::atomic<bool> stopping_{false};   // stop() was called: a wait for a frame gives up
  PacedThread thread_;
};

// Whether this is a Wayland session: WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says so.
bool is_wayland_session();

}  // namespace pavonar::replaykit
