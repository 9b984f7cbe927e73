#pragma once
// Reads the X11 root window into BGRA pixel buffers through a shared-memory segment
// (MIT-SHM): the server writes the screen into the segment, we copy it row by row.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/pixel_buffer.h"

namespace pavonar::replaykit {

class X11ScreenGrabber {
 public:
  // How long the display may take to answer one request before it counts as lost.
  static constexpr std::chrono::seconds kAnswerTimeout{5};

  // Tells a wait for the display to give up (the capture is stopping).
  using Cancelled = std::function<bool()>;

  // Connects to `display` (the DISPLAY text). Returns none with the reason a user reads in
  // `error` when there is no display, it cannot be reached or it cannot share memory. Blocks
  // while a display that accepted the connection does not answer: X11VideoSource runs it
  // on a thread it can leave behind.
  static std::unique_ptr<X11ScreenGrabber> open(const std::string& display, std::string& error);
  ~X11ScreenGrabber();
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  // The screen's size now; it changes when the screen is resized.
  int width() const;
  int height() const;

  enum class Grab { captured, resized, failed, cancelled };
  // Copies the screen into `target` (BGRA of width() x height(), alpha opaque). `resized`:
  // the screen has just changed size and `target` was left alone; `failed`: the display is
  // lost or did not answer within kAnswerTimeout, the reason a user reads is in `error`;
  // `cancelled`: `cancelled` said so while waiting for the display.
  Grab grab(media::PixelBuffer& target, std::string& error, const Cancelled& cancelled = {});

 private:
  struct State;
  explicit X11ScreenGrabber(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pavonar::replaykit
