#include "discovery/discovery_manager.h"

#include <algorithm>
#include <cctype>

#include "discovery/default_connectable_device_store.h"
#include "discovery/device_picker.h"
#include "discovery/ssdp_discovery_provider.h"
#include "discovery/udn.h"
#include "platform/device/device.h"
#include "platform/log/log.h"
#include "platform/net/wifi_network.h"
// Only the notification names: this layer stays free of the UI toolkit.
#include "platform/ui/application_state.h"

namespace pavonar::discovery {
namespace {

// Names and addresses come from the network: escaped and cut for the log.
std::string outside_or_null(const Text& text) { return text ? log::outside(*text) : "(null)"; }

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The provider classes this program's discovery uses; the default services name them.
void register_default_provider_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_discovery_provider_class({"SSDPDiscoveryProvider", [] { return SSDPDiscoveryProvider::init(); },
                                       [](const DiscoveryProvider& provider) {
                                         return dynamic_cast<const SSDPDiscoveryProvider*>(&provider) != nullptr;
                                       }});
  });
}

// Service classes registered with their provider classes when discovery starts with none
// registered, by class name.
struct DefaultRegistration {
  const char* serviceClass;
  const char* providerClass;
};
constexpr DefaultRegistration kDefaultRegistrations[] = {
    {"DIALService", "SSDPDiscoveryProvider"},
    {"RokuService", "SSDPDiscoveryProvider"},
};

std::mutex shared_mutex;

}  // namespace

DiscoveryManagerPtr DiscoveryManager::make() {
  DiscoveryManagerPtr manager(new DiscoveryManager());
  manager->init();
  return manager;
}

void DiscoveryManager::init() { startSSIDTimer(); }

DiscoveryManager::~DiscoveryManager() {
  if (ssidTimer_) ssidTimer_->invalidate();
  stopObservingApplicationState();
}

DiscoveryManagerPtr DiscoveryManager::sharedManager() {
  static DiscoveryManagerPtr* shared = nullptr;  // lives until the process ends
  std::lock_guard lock(shared_mutex);
  if (!shared) {
    shared = new DiscoveryManagerPtr(make());
    set_discovery_manager_link_if_none(*shared);
  }
  auto& manager = **shared;
  if (!manager.deviceStore_ && manager.useDeviceStore_) manager.setDeviceStore(DefaultConnectableDeviceStore::make());
  return *shared;
}

DiscoveryManagerPtr DiscoveryManager::sharedManagerWithDeviceStore(const ConnectableDeviceStorePtr& store) {
  auto manager = sharedManager();
  if (!store || store != manager->deviceStore_) manager->setDeviceStore(store);
  return manager;
}

void DiscoveryManager::setDeviceStore(const ConnectableDeviceStorePtr& store) {
  deviceStore_ = store;
  useDeviceStore_ = store != nullptr;
}

// Registration.

void DiscoveryManager::registerDefaultServices() {
  register_default_provider_classes();
  for (const auto& entry : kDefaultRegistrations) {
    const auto* serviceClass = DeviceService::serviceClassNamed(entry.serviceClass);
    const auto* providerClass = discovery_provider_class_named(entry.providerClass);
    if (serviceClass && providerClass) registerDeviceService(*serviceClass, *providerClass);
  }
}

namespace {

// The class's parameters when both classes can be used; none otherwise.
std::optional<nlohmann::ordered_json> usable_parameters(const DeviceServiceClass& serviceClass,
                                                        const DiscoveryProviderClass& providerClass) {
  if (!providerClass.make || !providerClass.isKindOf || !serviceClass.allocate || !serviceClass.discoveryParameters)
    return std::nullopt;
  auto parameters = serviceClass.discoveryParameters();
  if (!parameters.is_object() || !parameters.contains("serviceId") || !parameters["serviceId"].is_string())
    return std::nullopt;
  return parameters;
}

}  // namespace

void DiscoveryManager::registerDeviceService(const DeviceServiceClass& serviceClass,
                                             const DiscoveryProviderClass& providerClass) {
  const auto parameters = usable_parameters(serviceClass, providerClass);
  if (!parameters) return;
  DiscoveryProviderPtr provider;
  for (const auto& candidate : discoveryProviders_) {
    if (providerClass.isKindOf(*candidate)) {
      provider = candidate;
      break;
    }
  }
  if (!provider) {
    provider = providerClass.make();
    if (!provider) return;
    provider->setDelegate(shared_from_this());
    discoveryProviders_.push_back(provider);
  }
  deviceClasses_[(*parameters)["serviceId"].get<std::string>()] = serviceClass;
  provider->addDeviceFilter(*parameters);
}

void DiscoveryManager::unregisterDeviceService(const DeviceServiceClass& serviceClass,
                                               const DiscoveryProviderClass& providerClass) {
  const auto parameters = usable_parameters(serviceClass, providerClass);
  if (!parameters) return;
  const auto it = std::find_if(discoveryProviders_.begin(), discoveryProviders_.end(),
                               [&](const DiscoveryProviderPtr& candidate) { return providerClass.isKindOf(*candidate); });
  if (it == discoveryProviders_.end()) return;
  const auto provider = *it;
  deviceClasses_.erase((*parameters)["serviceId"].get<std::string>());
  provider->removeDeviceFilter(*parameters);
  if (provider->isEmpty()) {
    provider->stopDiscovery();
    provider->setDelegate(nullptr);
    discoveryProviders_.erase(it);
  }
}

// Discovery control and the application's state.

void DiscoveryManager::startDiscovery() {
  if (searching_) return;
  if (deviceClasses_.empty()) registerDefaultServices();
  searching_ = true;
  loggedDeviceCap_ = false;
  for (const auto& provider : std::vector<DiscoveryProviderPtr>(discoveryProviders_)) provider->startDiscovery();
  observeApplicationState();
}

void DiscoveryManager::stopDiscovery() {
  if (!searching_) return;
  searching_ = false;
  for (const auto& provider : std::vector<DiscoveryProviderPtr>(discoveryProviders_)) provider->stopDiscovery();
  if (!shouldResumeSearch_) stopObservingApplicationState();
}

void DiscoveryManager::hAppDidEnterBackground() {
  stopSSIDTimer();
  if (searching_) {
    shouldResumeSearch_ = true;
    stopDiscovery();
  }
}

void DiscoveryManager::hAppDidBecomeActive() {
  startSSIDTimer();
  if (shouldResumeSearch_) {
    shouldResumeSearch_ = false;
    startDiscovery();
  }
}

void DiscoveryManager::observeApplicationState() {
  if (!applicationObservers_.empty()) return;
  auto& center = foundation::NotificationCenter::default_center();
  const std::weak_ptr<DiscoveryManager> weak = weak_from_this();
  applicationObservers_.push_back(center.add_observer(ui::kApplicationDidEnterBackgroundNotification, nullptr,
                                                      [weak](const foundation::Notification&) {
                                                        if (const auto self = weak.lock()) self->hAppDidEnterBackground();
                                                      }));
  applicationObservers_.push_back(center.add_observer(ui::kApplicationDidBecomeActiveNotification, nullptr,
                                                      [weak](const foundation::Notification&) {
                                                        if (const auto self = weak.lock()) self->hAppDidBecomeActive();
                                                      }));
}

void DiscoveryManager::stopObservingApplicationState() {
  auto& center = foundation::NotificationCenter::default_center();
  for (const auto token : applicationObservers_) center.remove_observer(token);
  applicationObservers_.clear();
}

// Devices.

DeviceMap DiscoveryManager::allDevices() const {
  std::lock_guard lock(allDevicesMutex_);
  return allDevices_;
}

DeviceMap DiscoveryManager::compatibleDevices() const {
  std::lock_guard lock(compatibleDevicesMutex_);
  return compatibleDevices_;
}

ConnectableDevicePtr DiscoveryManager::deviceWithAddress(const std::string& address) {
  std::lock_guard lock(allDevicesMutex_);
  const auto it = allDevices_.find(address);
  return it == allDevices_.end() ? nullptr : it->second;
}

void DiscoveryManager::discoveryProviderDidFindService(const DiscoveryProviderPtr&,
                                                       const ServiceDescriptionPtr& description) {
  if (!description) return;
  const std::string address = description->address().value_or("");
  ConnectableDevicePtr device;
  {
    std::lock_guard lock(allDevicesMutex_);
    if (const auto it = allDevices_.find(address); it != allDevices_.end()) device = it->second;
  }
  const bool isNew = !device;
  const std::string name = outside_or_null(description->friendlyName());
  const std::string serviceId = outside_or_null(description->serviceId());
  const std::string where = log::outside(address);
  if (!isNew) {
    log::debug("[ZUT] device is not new: %s (%s) [%s]", where.c_str(), name.c_str(), serviceId.c_str());
  } else {
    if (allDevices().size() >= kMaximumDevices) {
      if (!loggedDeviceCap_) {
        loggedDeviceCap_ = true;
        log::warning("Discovery keeps at most %zu devices; ignoring further ones (first: %s)", kMaximumDevices,
                     where.c_str());
      }
      return;
    }
    log::debug("[ZUT] device is new: %s (%s) [%s]", where.c_str(), name.c_str(), serviceId.c_str());
    if (useDeviceStore_ && deviceStore_) device = deviceStore_->deviceForId(description->UUID());
    if (!device) device = ConnectableDevice::connectableDeviceWithDescription(description);
    std::lock_guard lock(allDevicesMutex_);
    allDevices_[address] = device;
  }
  device->setLastDetection(now_since_1970());
  device->setLastKnownIPAddress(description->address());
  device->setLastSeenOnWifi(currentSSID_);
  addServiceDescription(description, device);
  if (device->hasServices()) {
    log::debug(isNew ? "[ZUT] device add: %s (%s) [%s]" : "[ZUT] device update: %s (%s) [%s]", where.c_str(),
               name.c_str(), serviceId.c_str());
    if (isNew)
      handleDeviceAdd(device);
    else
      handleDeviceUpdate(device);
  } else {
    std::lock_guard lock(allDevicesMutex_);
    allDevices_.erase(address);
  }
}

void DiscoveryManager::addServiceDescription(const ServiceDescriptionPtr& description,
                                             const ConnectableDevicePtr& device) {
  const std::string serviceId = description->serviceId().value_or("");
  const auto cls = deviceClasses_.find(serviceId);
  if (cls == deviceClasses_.end()) return;
  const DeviceServiceClass& serviceClass = cls->second;
  if (serviceClass.name == "DLNAService" && !description->locationXML()) return;
  if (serviceClass.name == "NetcastTVService" && !descriptionIsNetcastTV(*description)) return;

  ServiceConfigPtr config;
  if (useDeviceStore_ && deviceStore_) config = deviceStore_->serviceConfigForUUID(description->UUID());
  if (!config) config = ServiceConfig::initWithServiceDescription(*description);
  config->setDelegate(shared_from_this());

  for (const auto& service : device->services()) {
    const auto existing = service->serviceDescription();
    if (!existing || existing->serviceId() != description->serviceId()) continue;
    if (existing->UUID() == description->UUID()) {
      // The same service answered again: it takes the new description, nothing is added.
      device->setServiceDescription(description);
      if (const auto same = device->serviceWithName(serviceId)) same->setServiceDescription(description);
      return;
    }
    device->removeServiceWithId(serviceId);
    break;
  }
  const auto service = DeviceService::deviceServiceWithClass(serviceClass, config);
  service->setServiceDescription(description);
  device->addService(service);
}

bool DiscoveryManager::descriptionIsNetcastTV(const ServiceDescription& description) {
  return upper(description.modelName().value_or("")) == "LG TV" && description.modelDescription() &&
         upper(*description.modelDescription()).find("WEBOS") == std::string::npos &&
         description.serviceId() == "Netcast TV";
}

void DiscoveryManager::discoveryProviderDidLoseService(const DiscoveryProviderPtr&,
                                                       const ServiceDescriptionPtr& description) {
  if (!description) return;
  const std::string address = description->address().value_or("");
  const auto device = deviceWithAddress(address);
  if (!device) return;
  // Only the service the report names: another of its kind at the address may have taken its
  // place, and a Roku's own DIAL service is reported lost though it never was found.
  const std::string serviceId = description->serviceId().value_or("");
  const auto held = device->serviceWithName(serviceId);
  const auto heldDescription = held ? held->serviceDescription() : nullptr;
  if (!heldDescription || normalised_udn(heldDescription->UUID().value_or("")) !=
                              normalised_udn(description->UUID().value_or(""))) {
    return;
  }
  device->removeServiceWithId(serviceId);
  if (device->hasServices()) {
    handleDeviceUpdate(device);
    return;
  }
  {
    std::lock_guard lock(allDevicesMutex_);
    allDevices_.erase(address);
  }
  {
    std::lock_guard lock(compatibleDevicesMutex_);
    compatibleDevices_.erase(address);
  }
  handleDeviceLoss(device);
}

bool DiscoveryManager::deviceIsCompatible(const ConnectableDevicePtr& device) const {
  if (capabilityFilters_.empty()) return true;
  return std::any_of(capabilityFilters_.begin(), capabilityFilters_.end(), [&device](const CapabilityFilterPtr& filter) {
    return filter && device->hasCapabilities(filter->capabilities());
  });
}

void DiscoveryManager::setCapabilityFilters(const std::vector<CapabilityFilterPtr>& filters) {
  capabilityFilters_ = filters;
  const auto self = shared_from_this();
  const auto listener = delegate();
  std::lock_guard lock(compatibleDevicesMutex_);
  for (const auto& [address, device] : DeviceMap(compatibleDevices_)) {
    if (listener) listener->discoveryManagerDidLoseDevice(self, device);
  }
  compatibleDevices_.clear();
  for (const auto& [address, device] : allDevices()) {
    if (!deviceIsCompatible(device)) continue;
    compatibleDevices_[address] = device;
    if (listener) listener->discoveryManagerDidFindDevice(self, device);
  }
}

// Each event goes to the delegate; the device picker, once there is one, hears it next.

void DiscoveryManager::handleDeviceAdd(const ConnectableDevicePtr& device) {
  if (!deviceIsCompatible(device)) return;
  {
    std::lock_guard lock(compatibleDevicesMutex_);
    compatibleDevices_[device->address().value_or("")] = device;
  }
  if (const auto listener = delegate()) listener->discoveryManagerDidFindDevice(shared_from_this(), device);
  if (currentPicker_) currentPicker_->discoveryManagerDidFindDevice(shared_from_this(), device);
}

void DiscoveryManager::handleDeviceUpdate(const ConnectableDevicePtr& device) {
  if (deviceStore_) deviceStore_->updateDevice(device);
  const std::string address = device->address().value_or("");
  std::lock_guard lock(compatibleDevicesMutex_);
  if (deviceIsCompatible(device)) {
    if (compatibleDevices_.count(address)) {
      if (const auto listener = delegate()) listener->discoveryManagerDidUpdateDevice(shared_from_this(), device);
      if (currentPicker_) currentPicker_->discoveryManagerDidUpdateDevice(shared_from_this(), device);
    } else {
      handleDeviceAdd(device);
    }
  } else {
    compatibleDevices_.erase(address);
    handleDeviceLoss(device);
  }
}

void DiscoveryManager::handleDeviceLoss(const ConnectableDevicePtr& device) {
  if (const auto listener = delegate()) listener->discoveryManagerDidLoseDevice(shared_from_this(), device);
  if (currentPicker_) currentPicker_->discoveryManagerDidLoseDevice(shared_from_this(), device);
}

DevicePickerPtr DiscoveryManager::devicePicker() {
  if (!currentPicker_) {
    currentPicker_ = DevicePicker::make();
    const auto self = shared_from_this();
    for (const auto& [address, device] : compatibleDevices()) currentPicker_->discoveryManagerDidFindDevice(self, device);
  }
  return currentPicker_;
}

// The device store.

void DiscoveryManager::serviceConfigUpdate(const ServiceConfigPtr& config) {
  if (!useDeviceStore_ || !deviceStore_) return;
  if (const auto device = lookupMatchingDeviceForDeviceStore(config)) deviceStore_->updateDevice(device);
}

ConnectableDevicePtr DiscoveryManager::lookupMatchingDeviceForDeviceStore(const ServiceConfigPtr& config) const {
  if (!config) return nullptr;
  std::lock_guard lock(allDevicesMutex_);
  for (const auto& [address, device] : allDevices_) {
    for (const auto& service : device->services()) {
      const auto own = service->serviceConfig();
      if (own && own->UUID() == config->UUID()) return device;
    }
  }
  return nullptr;
}

void DiscoveryManager::connectableDeviceCapabilitiesAddedRemoved(const ConnectableDevicePtr& device,
                                                                 const CapabilityList&, const CapabilityList&) {
  if (device) handleDeviceUpdate(device);
}

void DiscoveryManager::addDeviceToStore(const ConnectableDevicePtr& device) {
  if (useDeviceStore_ && deviceStore_) deviceStore_->addDevice(device);
}

// The Wi-Fi watch (before platform level 13).

void DiscoveryManager::startSSIDTimer() {
  stopSSIDTimer();
  if (device::platform_at_least(13)) return;
  const std::weak_ptr<DiscoveryManager> weak = weak_from_this();
  ssidTimer_ = dispatch::schedule_timer(std::chrono::seconds(1), true, [weak] {
    if (const auto self = weak.lock()) self->detectSSIDChange();
  });
  ssidTimer_->fire();
}

void DiscoveryManager::stopSSIDTimer() {
  if (ssidTimer_) ssidTimer_->invalidate();
  ssidTimer_ = nullptr;
}

void DiscoveryManager::detectSSIDChange() {
  const std::string reading = net::wifi_network_name("en0").value_or("");
  const bool same = currentSSID_ ? equal_ignoring_case(*currentSSID_, reading) : reading.empty();
  if (same) return;
  if (currentSSID_) {
    purgeDeviceList();
    foundation::NotificationCenter::default_center().post(kWirelessSSIDChangedNotification);
  }
  currentSSID_ = reading;
}

void DiscoveryManager::purgeDeviceList() {
  const auto self = shared_from_this();
  for (const auto& [address, device] : compatibleDevices()) {
    device->disconnect();
    if (const auto listener = delegate()) listener->discoveryManagerDidLoseDevice(self, device);
    devicePicker()->discoveryManagerDidLoseDevice(self, device);
  }
  for (const auto& provider : std::vector<DiscoveryProviderPtr>(discoveryProviders_)) {
    provider->stopDiscovery();
    provider->startDiscovery();
  }
  {
    std::lock_guard lock(allDevicesMutex_);
    allDevices_.clear();
  }
  std::lock_guard lock(compatibleDevicesMutex_);
  compatibleDevices_.clear();
}

}  // namespace pavonar::discovery
