#pragma once
// The whole of one screen cast of the desktop's screen-sharing portal, for
// ScreenCastPortal::open()'s steps and ScreenCast: the connection of its own to the session
// bus and the private main context its answers and signals are dispatched on, its portal
// session, the watches on the portal, on the desktop backend that serves it and on the
// session, and the PipeWire connection the portal gave. Going, it closes the portal session
// (which ends the cast) and everything it opened.

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/replaykit/capture_source.h"
#include "platform/replaykit/portal_request.h"
#include "platform/replaykit/screen_cast.h"

namespace pavonar::replaykit {

struct ScreenCastSession {
  explicit ScreenCastSession(std::chrono::milliseconds call_timeout);
  ~ScreenCastSession();
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  // Connects to the session bus (with the session's context as the thread's default, so that
  // the connection's signals come there); false with `error` set when there is none.
  bool connect(ErrorPtr& error);
  // Follows `name` losing its owner from now on (the portal, or the backend serving the cast).
  void watch_name(const std::string& name, guint& watch);
  // The portal's session `session_handle` is ours from now on; its Closed signal is followed.
  void adopt_session(const std::string& session_handle);
  // Closes the portal session (one refused, before asking again). No-op without one.
  void close_session();
  // Finds the backend that serves the session and follows it; false when it is gone already.
  bool follow_backend();
  // Whether the backend serving the session still runs (asked of the bus, not waited for).
  bool backend_alive();
  // Whatever ended the session, the cast or a wait for the portal: the desktop closed the
  // session, a followed name lost its owner, or the bus connection closed. Dispatches what
  // is pending first.
  bool over();
  bool cancelled() const { return g_cancellable_is_cancelled(link.cancellable); }
  // Makes every wait give up. Safe from any thread.
  void interrupt() { g_cancellable_cancel(link.cancellable); }
  // See ScreenCast::ended().
  std::optional<CaptureSource::End> ended(std::chrono::milliseconds wait);

  PortalLink link;
  std::string handle;   // the portal session, once created
  std::string backend;  // the backend serving it, once known
  guint portal_watch = 0;
  guint backend_watch = 0;
  guint closed_watch = 0;
  gulong bus_closed_handler = 0;
  bool session_closed = false;  // the desktop closed the session
  std::string gone;             // a followed name that lost its owner
  bool bus_closed = false;
  int pipewire_fd = -1;
  ScreenCastStream stream;
  bool end_logged = false;
};

}  // namespace pavonar::replaykit
