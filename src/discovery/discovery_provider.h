#pragma once
// The base of the discovery providers that the discovery manager drives, and the delegate
// that hears what they find. The base operations do nothing; a provider overrides them.

#include <atomic>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "discovery/service_description.h"
#include "platform/foundation/error.h"

namespace pavonar::discovery {

class DiscoveryProvider;
using DiscoveryProviderPtr = std::shared_ptr<DiscoveryProvider>;

// Every call comes on the main queue.
class DiscoveryProviderDelegate {
 public:
  virtual ~DiscoveryProviderDelegate() = default;
  // `description` has its serviceId set.
  virtual void discoveryProviderDidFindService(const DiscoveryProviderPtr& provider,
                                               const ServiceDescriptionPtr& description) = 0;
  virtual void discoveryProviderDidLoseService(const DiscoveryProviderPtr& provider,
                                               const ServiceDescriptionPtr& description) = 0;
  virtual void discoveryProviderDidFailWithError(const DiscoveryProviderPtr& provider,
                                                 const foundation::ErrorPtr& error) = 0;
};

class DiscoveryProvider : public std::enable_shared_from_this<DiscoveryProvider> {
 public:
  virtual ~DiscoveryProvider() = default;

  // Held weakly.
  std::shared_ptr<DiscoveryProviderDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<DiscoveryProviderDelegate>& delegate);

  bool isRunning() const { return isRunning_.load(); }
  void setIsRunning(bool value) { isRunning_.store(value); }

  // A filter is a service class's discovery parameters: "serviceId" and the provider's own
  // keys (for SSDP, "ssdp": {"filter", optional "userAgentToken", "requiredServices"}).
  virtual void addDeviceFilter(const nlohmann::ordered_json& filter);
  virtual void removeDeviceFilter(const nlohmann::ordered_json& filter);
  virtual void startDiscovery();
  virtual void stopDiscovery();
  virtual bool isEmpty() const;

 private:
  mutable std::mutex delegateMutex_;
  std::weak_ptr<DiscoveryProviderDelegate> delegate_;
  std::atomic<bool> isRunning_{false};
};

}  // namespace pavonar::discovery
