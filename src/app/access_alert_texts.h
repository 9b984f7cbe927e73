#pragma once
// What the camera and local-network alerts tell a person at this computer: what could not be
// used and what would allow it, in place of a settings page the desktop does not have.

#include <optional>
#include <string>
#include <vector>

namespace pavonar::app {

// The camera's video devices `devices` ("/dev/video0") could not be opened. Inside a sandbox
// (`flatpakAppId` set) the desktop's permission for the app is what helps; otherwise the
// user `user` must be allowed the devices (the "video" group on most distributions).
std::string cameraDeniedMessage(const std::vector<std::string>& devices, const std::optional<std::string>& flatpakAppId,
                                const std::string& user);

// The use of the camera is restricted on this computer.
std::string cameraRestrictedMessage();

// Avahi refused the browse for Rokus: the system bus policy for org.freedesktop.Avahi does
// not let this program use it, or the sandbox (`flatpakAppId` set) does not.
std::string localNetworkDeniedMessage(const std::optional<std::string>& flatpakAppId);

}  // namespace pavonar::app
