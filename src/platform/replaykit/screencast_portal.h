#pragma once
// The desktop's screen-sharing portal (org.freedesktop.portal.ScreenCast on the session bus):
// asks for one monitor, which the user picks in the desktop's own "Screen Share" dialog, and
// gets back a PipeWire connection that carries that monitor's frames. The portal is asked to
// remember the choice; its restore token is kept in a file so that the dialog comes only once.
//
// Once the cast runs, the portal's session stays watched: the desktop closing it (the
// sharing indicator's Stop) and the portal, its desktop backend or the session bus going
// away are reported by ended().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/replaykit/capture_source.h"

namespace pavonar::replaykit {

class ScreenCastPortal {
 public:
  // Method calls and the answers that need no person: a portal that takes longer is not
  // working. Activating the portal and its desktop backend takes a few seconds at most.
  static constexpr std::chrono::milliseconds kCallTimeout{20'000};

  // `token_file` keeps the restore token between broadcasts.
  explicit ScreenCastPortal(std::filesystem::path token_file,
                            std::chrono::milliseconds call_timeout = kCallTimeout);
  // Closes the portal session, which ends the screen cast.
  ~ScreenCastPortal();
  ScreenCastPortal(const ScreenCastPortal&) = delete;
  ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

  struct Cast {
    int pipewire_fd = -1;  // owned by the caller
    uint32_t node_id = 0;
    int width = 0;         // 0 when the portal did not say
    int height = 0;
    bool cursor_embedded = false;
  };

  // Runs the whole exchange; blocks while the dialog is shown. The cast, or none with the
  // reason a user reads in `error`: the portal is not installed or does not answer, the
  // desktop offers no screen cast, the dialog was cancelled, or the portal refused. A kept
  // choice that is damaged or that the desktop refuses is deleted and the dialog asked for
  // once more; the choice the desktop then gives is kept.
  std::optional<Cast> open(std::string& error);

  // Makes a running open() give up soon. Safe from any thread.
  void interrupt();

  // After a successful open(): how the cast ended, once it has. The desktop closed the
  // session (the user stopped sharing: not a failure), or the portal, its desktop backend
  // or the session bus went away (a failure). Never blocks with a zero `wait`; otherwise
  // waits that long for the portal's word. One thread at a time (the capture thread).
  std::optional<CaptureSource::End> ended(std::chrono::milliseconds wait = {});

 private:
  struct Session;
  std::filesystem::path token_file_;
  std::unique_ptr<Session> session_;
  std::atomic<bool> interrupted_{false};
};

// The texts a user reads when there is no screen cast to be had.
std::string no_portal_message();          // no session bus to ask on
std::string portal_not_installed_message();
// The portal is installed but did not answer; `what` says how ("it could not be started").
std::string portal_not_answering_message(const std::string& what);
std::string no_screen_cast_message();
std::string screen_share_refused_message();
std::string dialog_cancelled_message();

// How a running cast ends, as the user reads it.
std::string sharing_stopped_message();
std::string portal_gone_message(const std::string& bus_name);

// Whether `token` has the form of the restore tokens the portal hands out (a UUID in text,
// "0f9c1a52-4c5e-4c1d-9c55-7a2f3b1e8d10"); anything else is damaged.
bool is_restore_token(const std::string& token);

}  // namespace pavonar::replaykit
