#pragma once
// One screen cast of the desktop's screen-sharing portal, as ScreenCastPortal::open() hands
// it over: the stream the desktop shares, its PipeWire connection, and how the cast ends.
// Nothing of the cast outlives it: going, it closes the portal session, which ends the cast.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/replaykit/capture_source.h"

namespace pavonar::replaykit {

struct ScreenCastStream {
  uint32_t node_id = 0;
  int width = 0;  // 0 when the portal did not say
  int height = 0;
  bool cursor_embedded = false;
};

struct ScreenCastSession;

class ScreenCast {
 public:
  explicit ScreenCast(std::unique_ptr<ScreenCastSession> session);
  ~ScreenCast();
  ScreenCast(const ScreenCast&) = delete;
  ScreenCast& operator=(const ScreenCast&) = delete;

  const ScreenCastStream& stream() const;
  // The PipeWire connection the portal gave, handed over once (then -1).
  int take_pipewire_fd();

  // How the cast ended, once it has: the desktop closed the session (the user stopped
  // sharing: not a failure), or the portal, its backend or the session bus went away (a
  // failure). Never blocks with a zero `wait`; otherwise waits that long for the portal's
  // word. One thread at a time.
  std::optional<CaptureSource::End> ended(std::chrono::milliseconds wait = {});

 private:
  std::unique_ptr<ScreenCastSession> session_;
};

}  // namespace pavonar::replaykit
