#pragma once
// A capture source: the screen or the sound the broadcast host feeds to the sample handler.
// Each source owns its capture thread and hands over every sample as it is captured; a
// sample the handler cannot take is its business to drop, so nothing queues up here.
//
// A screen source that makes pictures only when the screen changed must not lose a change
// that way: when the handler drops a picture or fails to encode it, it calls
// picture_owed(), and the source hands over the screen as it is at its next tick, even
// when nothing changed since. A still screen then still reaches the receiver, and once a
// picture has gone through nothing more is asked for.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/sample_buffer.h"

namespace pavonar::replaykit {

class CaptureSource {
 public:
  using SampleSink = std::function<void(const media::SampleBufferPtr& sample)>;
  // How capturing ended by itself, with the reason a user reads.
  struct End {
    // "Screen capture failed: cannot open display :0"; "Screen capture ended: ...".
    std::string reason;
    // False when the user ended it on the desktop (the screen-sharing indicator's Stop):
    // the broadcast then finishes as when it is stopped. True for everything else.
    bool failed = true;
  };
  using EndHandler = std::function<void(const End& end)>;

  virtual ~CaptureSource() = default;

  // What is captured, for log lines: "synthetic 1280x720@30 bgra".
  virtual std::string description() const = 0;

  // Told, on open()'s thread, when open() asks the user to pick what is captured in a dialog
  // of the desktop (the screen-sharing portal's "Screen Share" dialog): the first sample may
  // then be long in coming. Sources whose open() asks nobody never call it. Set before open().
  using ChoosingHandler = std::function<void()>;
  virtual void set_choosing_handler(ChoosingHandler) {}

  // Connects to the display or the sound server; none when ready, else the reason.
  // Calling it again after success does nothing.
  virtual std::optional<std::string> open() = 0;

  // After an open() that failed: the user cancelled the desktop's dialog, a choice of theirs
  // and not a failure (the reason says so).
  virtual bool user_declined() const { return false; }

  // Makes an open() that is running on another thread give up soon (the broadcast is
  // stopping). Safe from any thread; a later open() is not affected.
  virtual void interrupt_open() {}

  // Starts capturing on the source's own thread (after a successful open()). `sink` runs on
  // that thread for each sample; `on_end` runs at most once, after which no sample comes.
  virtual void start(SampleSink sink, EndHandler on_end) = 0;

  // The last picture handed over did not reach the receiver (dropped before the receiver
  // connected or while another picture was in work, or failed to encode): hand over the
  // screen as it is now at the next tick, even when nothing changed. Safe from any thread,
  // also from the sink; must not block. Sources that send every tick anyway ignore it.
  virtual void picture_owed() {}

  // Stops capturing; no sink call runs once it returns. Never call it from the sink or from
  // `on_end` (it joins the capture thread). Safe to call more than once.
  virtual void stop() = 0;
};

using CaptureSourcePtr = std::unique_ptr<CaptureSource>;

}  // namespace pavonar::replaykit
