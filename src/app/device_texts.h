#pragma once
// The texts made from a device's names: the model text of the device list, of the selection
// notification and of the alerts, and the user info that a selection carries.

#include <string>

#include <nlohmann/json.hpp>

#include "discovery/connectable_device.h"

namespace pavonar::app {

// User-info keys of the "didSelectDevice" notification.
inline constexpr const char* kDidSelectDeviceNotification = "didSelectDevice";
inline constexpr const char* kConnectNotification = "connect";
inline constexpr const char* kDeviceIDKey = "deviceID";
inline constexpr const char* kFriendlyNameKey = "friendlyName";
inline constexpr const char* kModelNameKey = "modelName";

// The model number as it follows the model name: empty when absent or equal to the name.
std::string modelNumberSuffix(const discovery::Text& modelName, const discovery::Text& modelNumber);

// "<model name> <model number>", the number as modelNumberSuffix gives it; an absent model
// name is empty text.
std::string modelText(const discovery::ConnectableDevice& device);

// The device list's subtitle: as modelText, an absent model name reading "unknown".
std::string rowModelText(const discovery::ConnectableDevice& device);

// The user info of "didSelectDevice": the device's address, friendly name and model text
// (absent texts as empty text).
nlohmann::ordered_json selectionUserInfo(const discovery::ConnectableDevice& device);

}  // namespace pavonar::app
