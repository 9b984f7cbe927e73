#include "discovery/connectable_device.h"

#include <algorithm>
#include <cctype>

#include "discovery/json_members.h"
#include "discovery/discovery_manager_link.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/uuid.h"
#include "platform/log/log.h"

namespace pavonar::discovery {
namespace {

// For log lines: names and addresses come from the network, so they are escaped.
std::string or_null(const Text& text) { return text ? log::outside(*text) : "(null)"; }



}  // namespace

ConnectableDevice::ConnectableDevice() : consolidatedServiceDescription_(std::make_shared<ServiceDescription>()) {}

ConnectableDevice::~ConnectableDevice() {
  foundation::NotificationCenter::default_center().remove_observers(this, kWirelessSSIDChangedNotification);
}

ConnectableDevicePtr ConnectableDevice::make() { return ConnectableDevicePtr(new ConnectableDevice()); }

ConnectableDevicePtr ConnectableDevice::connectableDeviceWithDescription(const ServiceDescriptionPtr& description) {
  auto device = make();
  if (description) device->consolidatedServiceDescription_ = description;
  return device;
}

ConnectableDevicePtr ConnectableDevice::initWithJSONObject(const nlohmann::ordered_json& object) {
  auto device = make();
  if (!object.is_object()) return device;
  if (const auto id = text_member(object, "id")) device->id_ = *id;
  device->lastKnownIPAddress_ = text_member(object, "lastKnownIPAddress");
  device->lastSeenOnWifi_ = text_member(object, "lastSeenOnWifi");
  if (const auto value = number_member(object, "lastConnected")) device->lastConnected_ = *value;
  if (const auto value = number_member(object, "lastDetection")) device->lastDetection_ = *value;
  if (!device->consolidatedServiceDescription_->address()) {
    device->consolidatedServiceDescription_->setAddress(device->lastKnownIPAddress_);
  }
  return device;
}

nlohmann::ordered_json ConnectableDevice::toJSONObject() {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = id();
  if (const auto name = friendlyName()) json["friendlyName"] = *name;
  if (lastKnownIPAddress_) json["lastKnownIPAddress"] = *lastKnownIPAddress_;
  if (lastSeenOnWifi_) json["lastSeenOnWifi"] = *lastSeenOnWifi_;
  if (lastConnected_ != 0) json["lastConnected"] = lastConnected_;
  if (lastDetection_ != 0) json["lastDetection"] = lastDetection_;
  if (!services_.empty()) {
    nlohmann::ordered_json services = nlohmann::ordered_json::object();
    for (const auto& [name, service] : services_) {
      const auto description = service->serviceDescription();
      if (description && description->UUID()) services[*description->UUID()] = service->toJSONObject();
    }
    json["services"] = std::move(services);
  }
  return json;
}

const std::string& ConnectableDevice::id() {
  if (id_.empty()) {
    id_ = foundation::make_uuid_string();
    std::transform(id_.begin(), id_.end(), id_.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  return id_;
}

void ConnectableDevice::setDelegate(const std::shared_ptr<ConnectableDeviceDelegate>& delegate) {
  delegate_ = delegate;
  if (!delegate) return;
  const auto self = shared_from_this();
  for (const auto& [name, service] : services_) {
    if (service->isConnectable() && !service->connected()) delegate->connectableDeviceConnectionRequired(self, service);
  }
}

std::vector<DeviceServicePtr> ConnectableDevice::services() const {
  std::vector<DeviceServicePtr> out;
  out.reserve(services_.size());
  for (const auto& entry : services_) out.push_back(entry.second);
  return out;
}

DeviceServicePtr ConnectableDevice::serviceWithName(const std::string& name) const {
  for (const auto& [key, service] : services_) {
    if (key == name) return service;
  }
  return nullptr;
}

std::string ConnectableDevice::connectedServiceNames() const {
  std::string names;
  for (const auto& [name, service] : services_) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

bool ConnectableDevice::isConnectable() const {
  return std::any_of(services_.begin(), services_.end(), [](const auto& entry) { return entry.second->isConnectable(); });
}

int ConnectableDevice::connectedServiceCount() const {
  return static_cast<int>(std::count_if(services_.begin(), services_.end(), [](const auto& entry) {
    return entry.second->connected() || !entry.second->isConnectable();
  }));
}

int ConnectableDevice::connectableServiceCount() const {
  return static_cast<int>(
      std::count_if(services_.begin(), services_.end(), [](const auto& entry) { return entry.second->isConnectable(); }));
}

bool ConnectableDevice::connected() const { return connectedServiceCount() >= static_cast<int>(services_.size()); }

CapabilityList ConnectableDevice::capabilities() const {
  CapabilityList all;
  for (const auto& [name, service] : services_) {
    for (const auto& capability : service->capabilities()) {
      if (!list_contains(all, capability)) all.push_back(capability);
    }
  }
  return all;
}

bool ConnectableDevice::hasCapability(const std::string& capability) const {
  return std::any_of(services_.begin(), services_.end(),
                     [&capability](const auto& entry) { return entry.second->hasCapability(capability); });
}

bool ConnectableDevice::hasCapabilities(const CapabilityList& capabilities) const {
  return std::all_of(capabilities.begin(), capabilities.end(), [this](const auto& name) { return hasCapability(name); });
}

bool ConnectableDevice::hasAnyCapability(const CapabilityList& capabilities) const {
  return std::any_of(services_.begin(), services_.end(),
                     [&capabilities](const auto& entry) { return entry.second->hasAnyCapability(capabilities); });
}

template <typename Control>
std::shared_ptr<Control> ConnectableDevice::bestControl(std::shared_ptr<Control> (Control::*accessor)(),
                                                        int32_t (Control::*priority)()) const {
  std::shared_ptr<Control> candidate;
  for (const auto& [name, service] : services_) {
    const auto offers = std::dynamic_pointer_cast<Control>(service);
    if (!offers) continue;
    auto control = ((*offers).*accessor)();
    if (!control) continue;
    // Priorities compare as unsigned 32-bit numbers; a tie keeps the first one met.
    if (!candidate ||
        static_cast<uint32_t>(((*control).*priority)()) > static_cast<uint32_t>(((*candidate).*priority)())) {
      candidate = std::move(control);
    }
  }
  return candidate;
}

std::shared_ptr<Launcher> ConnectableDevice::launcher() const {
  return bestControl(&Launcher::launcher, &Launcher::launcherPriority);
}
std::shared_ptr<ExternalInputControl> ConnectableDevice::externalInputControl() const {
  return bestControl(&ExternalInputControl::externalInputControl, &ExternalInputControl::externalInputControlPriority);
}
std::shared_ptr<MediaPlayer> ConnectableDevice::mediaPlayer() const {
  return bestControl(&MediaPlayer::mediaPlayer, &MediaPlayer::mediaPlayerPriority);
}
std::shared_ptr<MediaControl> ConnectableDevice::mediaControl() const {
  return bestControl(&MediaControl::mediaControl, &MediaControl::mediaControlPriority);
}
std::shared_ptr<VolumeControl> ConnectableDevice::volumeControl() const {
  return bestControl(&VolumeControl::volumeControl, &VolumeControl::volumeControlPriority);
}
std::shared_ptr<TVControl> ConnectableDevice::tvControl() const {
  return bestControl(&TVControl::tvControl, &TVControl::tvControlPriority);
}
std::shared_ptr<KeyControl> ConnectableDevice::keyControl() const {
  return bestControl(&KeyControl::keyControl, &KeyControl::keyControlPriority);
}
std::shared_ptr<TextInputControl> ConnectableDevice::textInputControl() const {
  return bestControl(&TextInputControl::textInputControl, &TextInputControl::textInputControlPriority);
}
std::shared_ptr<MouseControl> ConnectableDevice::mouseControl() const {
  return bestControl(&MouseControl::mouseControl, &MouseControl::mouseControlPriority);
}
std::shared_ptr<PowerControl> ConnectableDevice::powerControl() const {
  return bestControl(&PowerControl::powerControl, &PowerControl::powerControlPriority);
}
std::shared_ptr<ToastControl> ConnectableDevice::toastControl() const {
  return bestControl(&ToastControl::toastControl, &ToastControl::toastControlPriority);
}
std::shared_ptr<WebAppLauncher> ConnectableDevice::webAppLauncher() const {
  return bestControl(&WebAppLauncher::webAppLauncher, &WebAppLauncher::webAppLauncherPriority);
}

void ConnectableDevice::notifyOnMain(DelegateCall call) {
  if (!delegate_.lock()) return;
  submitToMain(std::move(call));
}

void ConnectableDevice::submitToMain(DelegateCall call) {
  dispatch::dispatch_on_main([weak = weak_from_this(), call = std::move(call)] {
    const auto self = weak.lock();
    if (!self) return;
    if (const auto delegate = self->delegate()) call(*delegate, self);
  });
}

void ConnectableDevice::addService(const DeviceServicePtr& service) {
  if (!service) return;
  const auto name = service->serviceName().value_or(std::string());
  log::nslog("[ZUT] adding service [%s] to device: %s (%s)", or_null(service->serviceName()).c_str(),
             or_null(address()).c_str(), or_null(friendlyName()).c_str());
  const auto oldCapabilities = capabilities();
  if (const auto existing = serviceWithName(name)) {
    const auto newDescription = service->serviceDescription();
    const auto oldDescription = existing->serviceDescription();
    const double newDetection = newDescription ? newDescription->lastDetection() : 0;
    const double oldDetection = oldDescription ? oldDescription->lastDetection() : 0;
    if (!(newDetection > oldDetection)) return;
    if (existing->connected()) existing->disconnect();
    removeServiceWithId(name);
  }
  services_.emplace_back(name, service);
  if (!service->delegate()) service->setDelegate(shared_from_this());
  if (service->isConnectable() && !service->connected()) {
    notifyOnMain([service](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
      delegate.connectableDeviceConnectionRequired(self, service);
    });
  }
  updateCapabilitiesList(oldCapabilities);
  updateConsolidatedServiceDescription(service->serviceDescription());
}

void ConnectableDevice::removeServiceWithId(const std::string& name) {
  const auto it = std::find_if(services_.begin(), services_.end(), [&name](const auto& entry) { return entry.first == name; });
  if (it == services_.end()) return;
  const auto oldCapabilities = capabilities();
  const auto service = it->second;
  service->disconnect();
  services_.erase(std::find_if(services_.begin(), services_.end(), [&name](const auto& entry) { return entry.first == name; }));
  updateCapabilitiesList(oldCapabilities);
}

void ConnectableDevice::updateCapabilitiesList(const CapabilityList& oldCapabilities) {
  const auto current = capabilities();
  CapabilityList removed;
  for (const auto& name : oldCapabilities) {
    if (!list_contains(current, name)) removed.push_back(name);
  }
  CapabilityList added;
  for (const auto& name : current) {
    if (!list_contains(oldCapabilities, name)) added.push_back(name);
  }
  notifyOnMain([added, removed](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceCapabilitiesAddedRemoved(self, added, removed);
  });
}

void ConnectableDevice::updateConsolidatedServiceDescription(const ServiceDescriptionPtr& description) {
  if (!description || description == consolidatedServiceDescription_) return;
  auto& mine = *consolidatedServiceDescription_;
  if (description->address()) mine.setAddress(description->address());
  if (description->friendlyName()) mine.setFriendlyName(description->friendlyName());
  if (description->modelName()) mine.setModelName(description->modelName());
  if (description->modelNumber()) mine.setModelNumber(description->modelNumber());
}

void ConnectableDevice::connect() {
  if (connected()) {
    submitToMain([](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
      delegate.connectableDeviceReady(self);
    });
  } else {
    for (const auto& service : services()) {
      if (!service->connected()) service->connect();
    }
  }
  // Every call adds one more observation; disconnect removes them all.
  foundation::NotificationCenter::default_center().add_observer_for(
      this, kWirelessSSIDChangedNotification, nullptr, [weak = weak_from_this()](const foundation::Notification&) {
        if (const auto self = weak.lock()) self->disconnect();
      });
}

void ConnectableDevice::disconnect() {
  for (const auto& service : services()) {
    if (service->connected()) service->disconnect();
  }
  foundation::NotificationCenter::default_center().remove_observers(this, kWirelessSSIDChangedNotification);
  submitToMain([](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceDisconnected(self, nullptr);
  });
}

void ConnectableDevice::deviceServiceConnectionRequired(const DeviceServicePtr& service) {
  notifyOnMain([service](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceConnectionRequired(self, service);
  });
}

void ConnectableDevice::deviceServiceConnectionSuccess(const DeviceServicePtr& service) {
  notifyOnMain([service](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceConnectionSuccess(self, service);
  });
  if (!connected()) return;
  // The store sees the device with the lastConnected of before this connection.
  if (const auto link = discovery_manager_link()) link->addDeviceToStore(shared_from_this());
  submitToMain([](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceReady(self);
  });
  lastConnected_ = now_since_1970();
}

void ConnectableDevice::deviceServiceCapabilitiesAddedRemoved(const DeviceServicePtr&, const CapabilityList& added,
                                                              const CapabilityList& removed) {
  if (const auto link = discovery_manager_link()) {
    link->connectableDeviceCapabilitiesAddedRemoved(shared_from_this(), added, removed);
  }
  notifyOnMain([added, removed](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceCapabilitiesAddedRemoved(self, added, removed);
  });
}

void ConnectableDevice::deviceServiceDisconnectedWithError(const DeviceServicePtr& service, const ErrorPtr& error) {
  if (connectedServiceCount() == 0 || services_.empty()) {
    submitToMain([error](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
      delegate.connectableDeviceDisconnected(self, error);
    });
  }
  notifyOnMain([service, error](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceServiceDisconnectedWithError(self, service, error);
  });
}

void ConnectableDevice::deviceServiceDidFailConnectWithError(const DeviceServicePtr& service, const ErrorPtr& error) {
  notifyOnMain([error](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceConnectionFailedWithError(self, error);
  });
  notifyOnMain([service, error](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceServiceDidFailConnectWithError(self, service, error);
  });
}

void ConnectableDevice::deviceServicePairingRequiredOfTypeWithData(const DeviceServicePtr& service, int32_t type,
                                                                   const PairingDataPtr& data) {
  const auto delegate = delegate_.lock();
  if (!delegate) return;
  if (delegate->handlesPairingRequests()) {
    notifyOnMain([service, type, data](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
      delegate.connectableDeviceServicePairingRequiredOfTypeWithData(self, service, type, data);
    });
  } else if (type == kPairingTypePrompt && data) {
    data->show();  // the service prepared the prompt; nobody else will show it
  }
}

void ConnectableDevice::deviceServicePairingSuccess(const DeviceServicePtr& service) {
  notifyOnMain([service](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDevicePairingSuccess(self, service);
  });
}

void ConnectableDevice::deviceServicePairingFailedWithError(const DeviceServicePtr& service, const ErrorPtr& error) {
  notifyOnMain([service, error](ConnectableDeviceDelegate& delegate, const ConnectableDevicePtr& self) {
    delegate.connectableDeviceServicePairingFailedWithError(self, service, error);
  });
}

}  // namespace pavonar::discovery
