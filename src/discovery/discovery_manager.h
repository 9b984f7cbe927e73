#pragma once
// The discovery manager of a process: pairs service classes with discovery providers, runs
// the providers, and merges the services they find into one ConnectableDevice per IP
// address, reporting devices found, updated and lost to its delegate. It keeps the device
// store's records current, pauses while the application is in the background, and (before
// platform level 13) watches the Wi-Fi network's name. Used on the main thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discovery/capability_filter.h"
#include "discovery/connectable_device.h"
#include "discovery/connectable_device_store.h"
#include "discovery/device_service.h"
#include "discovery/discovery_manager_link.h"
#include "discovery/discovery_provider.h"
#include "discovery/discovery_provider_class.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/notification_center.h"

namespace pavonar::discovery {

class DevicePicker;
class DiscoveryManager;
using DiscoveryManagerPtr = std::shared_ptr<DiscoveryManager>;
using DeviceMap = std::map<std::string, ConnectableDevicePtr>;

// Every operation is optional. The failure report is never sent.
class DiscoveryManagerDelegate {
 public:
  virtual ~DiscoveryManagerDelegate() = default;
  virtual void discoveryManagerDidFindDevice(const DiscoveryManagerPtr&, const ConnectableDevicePtr&) {}
  virtual void discoveryManagerDidLoseDevice(const DiscoveryManagerPtr&, const ConnectableDevicePtr&) {}
  virtual void discoveryManagerDidUpdateDevice(const DiscoveryManagerPtr&, const ConnectableDevicePtr&) {}
  virtual void discoveryManagerDidFailWithError(const DiscoveryManagerPtr&, const foundation::ErrorPtr&) {}
};

class DiscoveryManager : public DiscoveryProviderDelegate,
                         public ServiceConfigDelegate,
                         public ConnectableDeviceDelegate,
                         public DiscoveryManagerLink,
                         public std::enable_shared_from_this<DiscoveryManager> {
 public:
  // The process's manager, made on first use; it sets the default device store when none is
  // set and one is wanted, and serves as the devices' link to the manager.
  static DiscoveryManagerPtr sharedManager();
  static DiscoveryManagerPtr sharedManagerWithDeviceStore(const ConnectableDeviceStorePtr& store);
  // A manager of its own, as init makes it (tests; the process uses sharedManager).
  static DiscoveryManagerPtr make();
  ~DiscoveryManager() override;

  ConnectableDeviceStorePtr deviceStore() const { return deviceStore_; }
  void setDeviceStore(const ConnectableDeviceStorePtr& store);
  bool useDeviceStore() const { return useDeviceStore_; }

  // The default pairs: "DIALService" and "RokuService" with "SSDPDiscoveryProvider", looked
  // up by name (classes not linked into the program are left out).
  void registerDefaultServices();
  void registerDeviceService(const DeviceServiceClass& serviceClass, const DiscoveryProviderClass& providerClass);
  void unregisterDeviceService(const DeviceServiceClass& serviceClass, const DiscoveryProviderClass& providerClass);
  std::map<std::string, DeviceServiceClass> deviceClasses() const { return deviceClasses_; }
  std::vector<DiscoveryProviderPtr> discoveryProviders() const { return discoveryProviders_; }

  void startDiscovery();
  void stopDiscovery();
  bool searching() const { return searching_; }
  bool shouldResumeSearch() const { return shouldResumeSearch_; }
  void hAppDidEnterBackground();
  void hAppDidBecomeActive();

  // Copies, IP address to device.
  DeviceMap allDevices() const;
  DeviceMap compatibleDevices() const;

  std::vector<CapabilityFilterPtr> capabilityFilters() const { return capabilityFilters_; }
  void setCapabilityFilters(const std::vector<CapabilityFilterPtr>& filters);
  bool deviceIsCompatible(const ConnectableDevicePtr& device) const;

  // The device picker, made on first use; it then hears of every compatible device and of
  // every later event, after the delegate.
  std::shared_ptr<DevicePicker> devicePicker();
  std::shared_ptr<DevicePicker> currentPicker() const { return currentPicker_; }

  std::shared_ptr<DiscoveryManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<DiscoveryManagerDelegate>& delegate) { delegate_ = delegate; }

  int32_t pairingLevel() const { return pairingLevel_; }
  void setPairingLevel(int32_t level) { pairingLevel_ = level; }

  const std::optional<std::string>& currentSSID() const { return currentSSID_; }

  // Devices kept at once, well above any home; services of further addresses are ignored
  // (one log line per run of discovery) until a device is lost.
  static constexpr std::size_t kMaximumDevices = 256;

  // DiscoveryProviderDelegate
  void discoveryProviderDidFindService(const DiscoveryProviderPtr& provider,
                                       const ServiceDescriptionPtr& description) override;
  void discoveryProviderDidLoseService(const DiscoveryProviderPtr& provider,
                                       const ServiceDescriptionPtr& description) override;
  void discoveryProviderDidFailWithError(const DiscoveryProviderPtr&, const foundation::ErrorPtr&) override {}

  // ServiceConfigDelegate
  void serviceConfigUpdate(const ServiceConfigPtr& config) override;

  // ConnectableDeviceDelegate
  void connectableDeviceReady(const ConnectableDevicePtr&) override {}
  void connectableDeviceDisconnected(const ConnectableDevicePtr&, const ErrorPtr&) override {}
  void connectableDeviceCapabilitiesAddedRemoved(const ConnectableDevicePtr& device, const CapabilityList& added,
                                                 const CapabilityList& removed) override;

  // DiscoveryManagerLink
  void addDeviceToStore(const ConnectableDevicePtr& device) override;
  ConnectableDevicePtr deviceWithAddress(const std::string& address) override;

 private:
  DiscoveryManager() = default;
  void init();
  void addServiceDescription(const ServiceDescriptionPtr& description, const ConnectableDevicePtr& device);
  static bool descriptionIsNetcastTV(const ServiceDescription& description);
  void handleDeviceAdd(const ConnectableDevicePtr& device);
  void handleDeviceUpdate(const ConnectableDevicePtr& device);
  void handleDeviceLoss(const ConnectableDevicePtr& device);
  ConnectableDevicePtr lookupMatchingDeviceForDeviceStore(const ServiceConfigPtr& config) const;
  void purgeDeviceList();
  void startSSIDTimer();
  void stopSSIDTimer();
  void detectSSIDChange();
  void observeApplicationState();
  void stopObservingApplicationState();

  mutable std::mutex allDevicesMutex_;
  DeviceMap allDevices_;
  mutable std::recursive_mutex compatibleDevicesMutex_;
  DeviceMap compatibleDevices_;
  bool shouldResumeSearch_ = false;
  bool searching_ = false;
  dispatch::TimerPtr ssidTimer_;
  std::optional<std::string> currentSSID_;
  bool useDeviceStore_ = true;
  bool loggedDeviceCap_ = false;
  int32_t pairingLevel_ = 0;
  std::weak_ptr<DiscoveryManagerDelegate> delegate_;
  std::shared_ptr<DevicePicker> currentPicker_;
  std::vector<CapabilityFilterPtr> capabilityFilters_;
  ConnectableDeviceStorePtr deviceStore_;
  std::map<std::string, DeviceServiceClass> deviceClasses_;
  std::vector<DiscoveryProviderPtr> discoveryProviders_;
  std::vector<foundation::NotificationCenter::Token> applicationObservers_;
};

}  // namespace pavonar::discovery
