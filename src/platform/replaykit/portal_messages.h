#pragma once
// The texts a user reads about the desktop's screen-sharing portal: why there is no screen
// cast to be had, and how a running one ended.

#include <string>

namespace pavonar::replaykit {

std::string no_portal_message();  // no session bus to ask on
std::string portal_not_installed_message();
// The portal is installed but did not answer; `what` says how ("it could not be started").
std::string portal_not_answering_message(const std::string& what);
std::string no_screen_cast_message();
// The portal answered CreateSession with a failure twice, a moment apart.
std::string no_portal_session_message();
// A person or the desktop's policy said no.
std::string screen_share_refused_message();
// The desktop's backend failed to do the cast (a request answered "ended in some other way"
// where nobody was asked, or an error reply): `backend` is its bus name, `journal` the
// command that shows its log.
std::string portal_failed_message(const std::string& backend, const std::string& journal);
// The user cancelled the "Screen Share" dialog: their choice, not a failure.
std::string no_screen_chosen_message();

// How a running cast ends (or one being set up, for a backend gone under the dialog).
std::string sharing_stopped_message();
std::string portal_gone_message(const std::string& bus_name);

}  // namespace pavonar::replaykit
