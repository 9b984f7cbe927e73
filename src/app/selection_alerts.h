#pragma once
// The alerts of a device selection: their titles and messages, as the person reads them.

#include <string>

#include "discovery/connectable_device.h"
#include "platform/foundation/error.h"

namespace pavonar::app::selection_alerts {

inline constexpr const char* kDeviceNotSupported = "Device not supported";
inline constexpr const char* kLaunchFailed = "Roku Channel Launch Failed";
inline constexpr const char* kInstallFailed = "Roku Channel Install Failed";
inline constexpr const char* kAddChannel = "Add Channel";
inline constexpr const char* kInstallReceiver = "Install Receiver Channel";

// "Device not supported": the model name and number (absent as empty text) and Roku's page.
std::string deviceNotSupportedMessage(const discovery::ConnectableDevice& device, const std::string& rokuHomePage);
// "Roku Channel Launch Failed", and the general "Roku Channel Install Failed".
std::string contactSupportMessage(const discovery::ConnectableDevice& device);
// "Roku Channel Install Failed" when the Roku's network access is limited.
std::string networkAccessMessage(const discovery::ConnectableDevice& device);
// The install message that `error` of the store-page request calls for: the network-access
// one for a URL-loading error whose underlying error holds a 401 response, else the general.
std::string installFailureMessage(const discovery::ConnectableDevice& device, const foundation::ErrorPtr& error);

std::string addChannelFirstMessage();
std::string addChannelSecondMessage(const std::string& pinSettingsPage);
std::string installReceiverMessage();

}  // namespace pavonar::app::selection_alerts
