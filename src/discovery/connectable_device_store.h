#pragma once
// What the discovery manager asks of a device store: keep records of devices and their
// services' configurations, and hand back known devices and stored configurations.

#include <memory>

#include <nlohmann/json.hpp>

#include "discovery/connectable_device.h"
#include "discovery/service_config.h"

namespace pavonar::discovery {

class ConnectableDeviceStore {
 public:
  virtual ~ConnectableDeviceStore() = default;
  virtual void addDevice(const ConnectableDevicePtr& device) = 0;
  virtual void updateDevice(const ConnectableDevicePtr& device) = 0;
  virtual void removeDevice(const ConnectableDevicePtr& device) = 0;
  // A live or stored device known by that identifier or by one of its service UUIDs.
  virtual ConnectableDevicePtr deviceForId(const Text& id) = 0;
  // A new configuration object made from the stored configuration of that service.
  virtual ServiceConfigPtr serviceConfigForUUID(const Text& uuid) = 0;
  virtual void removeAll() = 0;
  // Device identifier to device record.
  virtual nlohmann::ordered_json storedDevices() = 0;
};

using ConnectableDeviceStorePtr = std::shared_ptr<ConnectableDeviceStore>;

}  // namespace pavonar::discovery
