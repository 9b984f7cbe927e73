#pragma once
// Where a device reaches the process's discovery manager and its device store. The
// discovery manager installs itself here; until one is installed (a program without
// discovery), a device's reports to it go nowhere and look-ups find nothing.

#include <memory>
#include <string>

#include "discovery/capabilities.h"

namespace pavonar::discovery {

class ConnectableDevice;

class DiscoveryManagerLink {
 public:
  virtual ~DiscoveryManagerLink() = default;
  // A device became ready: the store records it (synchronously; the store writes on its
  // own queue).
  virtual void addDeviceToStore(const std::shared_ptr<ConnectableDevice>& device) = 0;
  // A service of the device changed its capabilities: an update of the device.
  virtual void connectableDeviceCapabilitiesAddedRemoved(const std::shared_ptr<ConnectableDevice>& device,
                                                         const CapabilityList& added,
                                                         const CapabilityList& removed) = 0;
  // The known device at that IP address, or none.
  virtual std::shared_ptr<ConnectableDevice> deviceWithAddress(const std::string& address) = 0;
};

std::shared_ptr<DiscoveryManagerLink> discovery_manager_link();
void set_discovery_manager_link(std::shared_ptr<DiscoveryManagerLink> link);

}  // namespace pavonar::discovery
