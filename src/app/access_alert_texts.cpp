#include "app/access_alert_texts.h"

namespace pavonar::app {
namespace {

std::string comma_list(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

std::string cameraDeniedMessage(const std::vector<std::string>& devices, const std::optional<std::string>& flatpakAppId,
                                const std::string& user) {
  std::string message = "In order to scan the QR Code you have to grant permission to Camera.\n\n";
  const std::string which = devices.empty() ? "" : " (" + comma_list(devices) + ")";
  if (flatpakAppId)
    return message + "Pavonar runs in a sandbox (Flatpak), which does not let it open the camera" + which +
           ". Allow Pavonar to use the camera in your desktop's settings for apps (its camera or device "
           "permission), then start Pavonar again.";
  return message + "This computer does not let you open the camera" + which +
         ". Your user must be allowed to use it: on most distributions, by being in the \"video\" group. An "
         "administrator can add you with:\n\nsudo usermod -aG video " +
         (user.empty() ? "USER" : user) + "\n\nThen log out and log in again.";
}

std::string cameraRestrictedMessage() {
  return "In order to scan the QR Code you have to check parental controls for Camera. \n\nThe use of the camera "
         "is restricted on this computer. Please ask its administrator to allow you the camera.";
}

std::string localNetworkDeniedMessage(const std::optional<std::string>& flatpakAppId) {
  std::string message =
      "Please grant permission to access your local network.\n\nAvahi, the service of this computer that finds "
      "devices on your local network, refused to search for Pavonar: ";
  if (flatpakAppId)
    message += "Pavonar runs in a sandbox (Flatpak) that does not let it talk to Avahi. Allow it with:\n\nflatpak "
               "override --user --system-talk-name=org.freedesktop.Avahi " +
               (flatpakAppId->empty() ? std::string("APP-ID") : *flatpakAppId);
  else
    message += "the policy of the system bus (D-Bus) does not let you use it. An administrator can allow it in "
               "the policy for org.freedesktop.Avahi.";
  return message +
         "\n\nThis permission is needed to discover and connect to your Roku on your local network (Wi-Fi).\n\n"
         "Thank you!";
}

}  // namespace pavonar::app
