#pragma once
// Reads the X11 root window into BGRX pixel buffers through a small pool of shared-memory
// segments (MIT-SHM): the server writes the screen straight into a segment that a pixel
// buffer wraps, so the pixels reach the scaler without a copy. The Damage extension tells
// which rows changed: a picture is taken only when something did, and only the rows that
// changed since that segment was last filled are read again.

#include <chrono>
#include <cstddef>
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
  // Segments in the pool: one in the encoder while the next picture is read into the other.
  // A frame that finds both held is skipped.
  static constexpr std::size_t kPoolSize = 2;

  // Tells a wait for the display to give up (the capture is stopping).
  using Cancelled = std::function<bool()>;

  // Connects to `display` (the DISPLAY text). Returns none with the reason a user reads in
  // `error` when there is no display, it cannot be reached, it cannot share memory or it has
  // no Damage extension. Blocks while a display that accepted the connection does not
  // answer: X11VideoSource runs it on a thread it can leave behind.
  static std::unique_ptr<X11ScreenGrabber> open(const std::string& display, std::string& error);
  ~X11ScreenGrabber();
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  // The screen's size now; it changes when the screen is resized.
  int width() const;
  int height() const;

  // The next grab hands over a picture even when nothing changed (the last one did not
  // reach the receiver). Only the rows that changed since the free segment was last filled
  // are read, so a picture that was just dropped goes out again without reading anything.
  void owe_picture();

  enum class Grab { captured, unchanged, busy, resized, failed, cancelled };
  // Brings a free picture of the pool up to date with the screen and hands it out in
  // `picture`: BGRA layout of width() x height(), rows tightly packed; the fourth byte is what
  // the server left there (the colour conversion ignores it). The picture must not be written;
  // its segment is filled again only once every holder has let go of it.
  // `unchanged`: nothing changed since the last picture and none is owed (the first grab
  // always captures);
  // `busy`: every picture of the pool is still held, nothing was read; `resized`: the screen
  // has just changed size, the next grab captures it whole; `failed`: the display is lost or
  // did not answer within kAnswerTimeout, the reason a user reads is in `error`;
  // `cancelled`: `cancelled` said so while waiting for the display.
  Grab grab(media::PixelBufferPtr& picture, std::string& error, const Cancelled& cancelled = {});

  // Waits until the server reports that the screen changed or changed size, at most until
  // `until` and only while `cancelled` says nothing; true when it did (or the display is
  // lost: the next grab says so), so the next grab has something to take.
  bool wait_for_change(std::chrono::steady_clock::time_point until, const Cancelled& cancelled = {});

 private:
  struct State;
  explicit X11ScreenGrabber(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pavonar::replaykit
