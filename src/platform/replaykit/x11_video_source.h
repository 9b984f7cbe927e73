#pragma once
// The X11 screen: the root window of the display in DISPLAY, read through shared memory into
// BGRA pixel buffers whenever it changed, at most `fps` times a second. A still screen makes
// no frames once its picture has gone through: the receiver keeps the last picture. A picture
// that was owed (picture_owed) is taken again at the next tick. The default screen when
// DISPLAY is set.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/replaykit/capture_source.h"
#include "platform/replaykit/paced_thread.h"
#include "platform/replaykit/x11_screen_grabber.h"

namespace pavonar::replaykit {

class X11VideoSource final : public CaptureSource {
 public:
  // `display` is the DISPLAY text ("" when unset).
  X11VideoSource(std::string display, int fps);
  ~X11VideoSource() override;

  std::string description() const override;
  // Waits at most X11ScreenGrabber::kAnswerTimeout for the display to answer.
  std::optional<std::string> open() override;
  void interrupt_open() override;
  void start(SampleSink sink, EndHandler on_end) override;
  void picture_owed() override;
  void stop() override;

 private:
  bool capture(const SampleSink& sink, const EndHandler& on_end);

  struct PendingOpen;

  std::string display_;
  int fps_;
  std::mutex open_mutex_;
  std::shared_ptr<PendingOpen> pending_open_;  // the open() running now
  std::unique_ptr<X11ScreenGrabber> grabber_;
  media::SampleBufferPtr sample_;  // refilled for each frame when nobody kept the last one
  std::atomic<bool> owed_{false};  // the handler asked for the picture again
  PacedThread thread_;
};

}  // namespace pavonar::replaykit
