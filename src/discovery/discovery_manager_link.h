#pragma once
// Where a device reaches the process's discovery manager and its device store. The shared
// discovery manager installs itself here when it is made; a device that reports before
// any manager exists (the broadcast program's own device) brings the shared manager, and
// with it the device store, into being. Tests may install a link of their own.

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

// The installed link; without one, the shared discovery manager (made now if need be).
std::shared_ptr<DiscoveryManagerLink> discovery_manager_link();
void set_discovery_manager_link(std::shared_ptr<DiscoveryManagerLink> link);
// Installs the link unless one is installed already.
void set_discovery_manager_link_if_none(std::shared_ptr<DiscoveryManagerLink> link);

}  // namespace pavonar::discovery
