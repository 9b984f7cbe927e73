#pragma once
// The desktop backends of the screen-sharing portal: the portal hands a screen cast to the
// backend of the desktop that runs (xdg-desktop-portal-gnome, -kde, -wlr), which shows the
// dialog and makes the PipeWire stream. Which backends do screen casts is read from the
// `.portal` files the portal reads (in XDG_DESKTOP_PORTAL_DIR, or
// <XDG_DATA_DIRS>/xdg-desktop-portal/portals).

#include <string>
#include <vector>

namespace pavonar::replaykit {

// The bus names of the backends that do screen casts, those meant for the current desktop
// (their UseIn names one of XDG_CURRENT_DESKTOP's, in its order) first: the portal's own
// preference. Of these, the one the portal uses is the first that runs.
std::vector<std::string> screen_cast_backends();

// The command that shows the log of the backend `bus_name` in the user's journal: by its
// systemd unit where its D-Bus service file names one, else the whole boot's.
std::string backend_journal_command(const std::string& bus_name);

}  // namespace pavonar::replaykit
