#pragma once
// The desktop's screen-sharing portal (org.freedesktop.portal.ScreenCast on the session bus):
// asks for one monitor, which the user picks in the desktop's own "Screen Share" dialog, and
// gets back a PipeWire connection that carries that monitor's frames. The portal is asked to
// remember the choice; its restore token is kept in a file so that the dialog comes only once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pavonar::replaykit {

class ScreenCastPortal {
 public:
  // `token_file` keeps the restore token between broadcasts.
  explicit ScreenCastPortal(std::filesystem::path token_file);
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
  // reason a user reads in `error`: no portal answers, the desktop offers no screen cast,
  // the dialog was cancelled, or the portal refused.
  std::optional<Cast> open(std::string& error);

  // Makes a running open() give up soon. Safe from any thread.
  void interrupt();

 private:
  struct Session;
  std::filesystem::path token_file_;
  std::unique_ptr<Session> session_;
  std::atomic<bool> interrupted_{false};
};

// The texts a user reads when there is no screen cast to be had.
std::string no_portal_message();
std::string no_screen_cast_message();
std::string dialog_cancelled_message();

}  // namespace pavonar::replaykit
