#include "app/device_texts.h"

namespace pavonar::app {

std::string modelNumberSuffix(const discovery::Text& modelName, const discovery::Text& modelNumber) {
  if (!modelNumber || modelNumber == modelName) return {};
  return *modelNumber;
}

std::string modelText(const discovery::ConnectableDevice& device) {
  return device.modelName().value_or("") + " " + modelNumberSuffix(device.modelName(), device.modelNumber());
}

std::string rowModelText(const discovery::ConnectableDevice& device) {
  return device.modelName().value_or("unknown") + " " +
         modelNumberSuffix(device.modelName(), device.modelNumber());
}

nlohmann::ordered_json selectionUserInfo(const discovery::ConnectableDevice& device) {
  return {{kDeviceIDKey, device.address().value_or("")},
          {kFriendlyNameKey, device.friendlyName().value_or("")},
          {kModelNameKey, modelText(device)}};
}

}  // namespace pavonar::app
