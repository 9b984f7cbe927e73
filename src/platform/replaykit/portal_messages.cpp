/*
 * Builds the sentences a user reads when a screen cast cannot start or has ended. The functions
 * keep no state and look nothing up: callers pick the case and pass in the details, which are
 * inserted as they are. Texts about a missing portal or a missing screen cast feature share one
 * install hint, while the others say what to do next where there is something to do.
 */
#include "platform/replaykit/portal_messages.h"

namespace pavonar::replaykit {
namespace {

const char* kPortalInstallHint =
    "Install the portal of your desktop (xdg-desktop-portal with xdg-desktop-portal-gnome on "
    "GNOME, xdg-desktop-portal-kde on KDE Plasma, xdg-desktop-portal-wlr on wlroots desktops "
    "such as sway), then log out and in again.";

}  // namespace

// The std::string around the first literal is needed: the hint is a plain pointer, and two
// character pointers cannot be added.
std::string no_portal_message() {
  return std::string("Screen capture failed: no screen-sharing portal answers on this desktop "
                     "session. ") +
         kPortalInstallHint;
}

std::string portal_not_installed_message() {
  return std::string("Screen capture failed: no screen-sharing portal is installed for this "
                     "desktop session. ") +
         kPortalInstallHint;
}

// `what` lands inside parentheses in mid-sentence, so it should be a clause without a capital or a
// full stop, such as "it could not be started".
std::string portal_not_answering_message(const std::string& what) {
  return "Screen capture failed: the desktop's screen-sharing portal is installed but did not "
         "answer (" +
         what +
         "). Start the broadcast again; if it fails again, restart the portal with "
         "\"systemctl --user restart xdg-desktop-portal\" or log out and in again.";
}

std::string no_screen_cast_message() {
  return std::string("Screen capture failed: this desktop's portal does not offer screen "
                     "sharing. ") +
         kPortalInstallHint;
}

std::string no_portal_session_message() {
  return "Screen capture failed: the desktop's screen-sharing portal could not start a session. "
         "Start the broadcast again in a moment; if it fails again, log out and in again.";
}

std::string screen_share_refused_message() {
  return "Screen capture failed: the desktop refused to share the screen.";
}

// `journal` is shown in quotes as a command to copy, in the form backend_journal_command()
// returns.
std::string portal_failed_message(const std::string& backend, const std::string& journal) {
  return "Screen capture failed: the desktop's screen-sharing portal failed (" + backend +
         "). Its log is in your journal: \"" + journal + "\".";
}

// Does not begin with "Screen capture failed" like the error texts, because cancelling is the
// user's choice.
std::string no_screen_chosen_message() {
  return "Not broadcasting: no screen was chosen in the desktop's \"Screen Share\" dialog.";
}

std::string sharing_stopped_message() {
  return "Screen capture ended: sharing the screen was stopped on the desktop.";
}

std::string portal_gone_message(const std::string& bus_name) {
  return "Screen capture failed: the desktop's screen-sharing portal went away (" + bus_name +
         " stopped). Start the broadcast again; if it fails again, log out and in again.";
}

}  // namespace pavonar::replaykit
