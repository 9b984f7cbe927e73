#pragma once
// The desktop's screen-sharing portal (org.freedesktop.portal.ScreenCast on the session bus):
// asks for one monitor, which the user picks in the desktop's own "Screen Share" dialog, and
// gets back a PipeWire connection that carries that monitor's frames. The portal is asked to
// remember the choice; its restore token is kept (restore_token_store.h) so that the dialog
// comes only once.
//
// Each open() is an attempt of its own: a ScreenCastSession (screen_cast_session.h) holds all
// of it, handed over as a ScreenCast (screen_cast.h) when the cast runs and closed otherwise;
// nothing is carried from one attempt to the next.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/replaykit/portal_messages.h"
#include "platform/replaykit/restore_token_store.h"
#include "platform/replaykit/screen_cast.h"

namespace pavonar::replaykit {

class ScreenCastPortal {
 public:
  // Method calls and the answers that need no person: a portal that takes longer is not
  // working. Activating the portal and its desktop backend takes a few seconds at most.
  static constexpr std::chrono::milliseconds kCallTimeout{20'000};
  // A portal that could not create a session is asked once more after this long: a desktop
  // backend that just restarted (GNOME's does when a session is closed under its dialog)
  // takes a moment to come back.
  static constexpr std::chrono::milliseconds kSessionRetryWait{1'000};

  // `token_file` keeps the restore token between broadcasts.
  explicit ScreenCastPortal(std::filesystem::path token_file,
                            std::chrono::milliseconds call_timeout = kCallTimeout);

  // Runs the whole exchange; blocks while the dialog is shown. The cast, or none with the
  // reason a user reads in `error`: the portal is not installed or does not answer, the
  // desktop offers no screen cast, the dialog was cancelled (then `cancelled` is set: the
  // user's choice, not a failure), the portal or its backend went away or failed, or the
  // desktop refused. A kept choice that is damaged or that the desktop refuses is deleted and
  // the dialog asked for once more; the choice the desktop then gives is kept.
  // `asking` is told just before the dialog is asked for (no kept choice, or it was refused).
  struct Failure {
    std::string reason;
    bool cancelled = false;
  };
  std::unique_ptr<ScreenCast> open(Failure& failure, const std::function<void()>& asking = {});

  // Makes the running open() give up soon; a later one is not affected. Safe from any thread.
  void interrupt();

 private:
  struct Offer;
  enum class Step { done, failed, token_refused };
  bool attempt(ScreenCastSession& cast, Failure& failure, const std::function<void()>& asking);
  bool connect(ScreenCastSession& cast, Failure& failure);
  bool read_offer(ScreenCastSession& cast, Offer& offer, Failure& failure);
  bool create_session(ScreenCastSession& cast, Failure& failure);
  Step select_sources(ScreenCastSession& cast, const Offer& offer, const std::string& token, Failure& failure);
  Step start(ScreenCastSession& cast, bool with_token, Failure& failure);
  bool open_pipewire_remote(ScreenCastSession& cast, Failure& failure);

  RestoreTokenStore tokens_;
  std::chrono::milliseconds call_timeout_;
  std::mutex running_mutex_;
  ScreenCastSession* running_ = nullptr;  // the running attempt
};

}  // namespace pavonar::replaykit
