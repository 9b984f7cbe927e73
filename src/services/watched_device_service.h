#pragma once
// A service that counts as connected as soon as it is asked to connect, while a watchdog
// probes its device: when the device stops answering, the service disconnects.

#include <memory>
#include <string>

#include "discovery/device_service.h"
#include "discovery/device_service_reachability.h"

namespace pavonar::services {

class WatchedDeviceService : public discovery::DeviceService, public discovery::DeviceServiceReachabilityDelegate {
 public:
  bool isConnectable() const override { return true; }
  void connect() override;
  void disconnect() override;
  void didLoseReachability(const std::shared_ptr<discovery::DeviceServiceReachability>& reachability) override;

 protected:
  // The address the watchdog probes.
  virtual std::string reachabilityURL() const = 0;

 private:
  std::shared_ptr<discovery::DeviceServiceReachability> reachability_;
};

}  // namespace pavonar::services
