#include "discovery/device_service.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "discovery/tellmark_error.h"
#include "platform/dispatch/queue.h"

namespace pavonar::discovery {
namespace {

std::atomic<bool> should_disconnect_on_background{true};

struct ClassRegistry {
  std::mutex mutex;
  std::map<std::string, DeviceServiceClass> classes;
};

ClassRegistry& registry() {
  static ClassRegistry instance;
  return instance;
}

// The names of `from`, in its order, that `other` does not hold.
CapabilityList missing_from(const CapabilityList& from, const CapabilityList& other) {
  CapabilityList out;
  for (const auto& name : from) {
    if (!list_contains(other, name)) out.push_back(name);
  }
  return out;
}

}  // namespace

const DeviceServiceClass& DeviceService::deviceServiceClass() {
  static const DeviceServiceClass cls = [] {
    DeviceServiceClass c{"DeviceService", [] { return allocate_service<DeviceService>(); },
                         [] { return nlohmann::ordered_json(); }};
    registerServiceClass(c);
    return c;
  }();
  return cls;
}

void DeviceService::registerServiceClass(const DeviceServiceClass& cls) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.classes[cls.name] = cls;
}

const DeviceServiceClass* DeviceService::serviceClassNamed(const std::string& name) {
  deviceServiceClass();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : &it->second;
}

DeviceServicePtr DeviceService::deviceServiceWithClass(const DeviceServiceClass& cls, const ServiceConfigPtr& config) {
  auto service = cls.allocate();
  service->initWithServiceConfig(config);
  return service;
}

DeviceServicePtr DeviceService::deviceServiceWithJSONObject(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find("class");
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) return nullptr;
  const auto* cls = serviceClassNamed(it->get<std::string>());
  if (cls == nullptr) return nullptr;
  auto service = cls->allocate();
  service->initWithJSONObject(object);
  return service;
}

void DeviceService::init() {
  connected_ = false;
  capabilities_.clear();
  updateCapabilities();
}

void DeviceService::initWithServiceConfig(const ServiceConfigPtr& config) {
  init();
  setServiceConfig(config);
}

void DeviceService::initWithJSONObject(const nlohmann::ordered_json& object) {
  ServiceConfigPtr config;
  if (const auto it = object.find("config"); it != object.end()) config = ServiceConfig::serviceConfigWithJSONObject(*it);
  if (config) {
    initWithServiceConfig(config);
  } else {
    init();
  }
  if (const auto it = object.find("description"); it != object.end()) {
    setServiceDescription(ServiceDescription::initWithJSONObject(*it));
  }
}

nlohmann::ordered_json DeviceService::toJSONObject() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["class"] = className();
  if (const auto config = serviceConfig()) json["config"] = config->toJSONObject();
  if (const auto description = serviceDescription()) json["description"] = description->toJSONObject();
  return json;
}

Text DeviceService::serviceName() const {
  const auto description = serviceDescription();
  return description ? description->serviceId() : std::nullopt;
}

bool DeviceService::hasCapability(const std::string& capability) const {
  const auto any = capability.find(capability::kAny);
  if (any == std::string::npos) return list_contains(capabilities_, capability);
  const std::string prefix = capability.substr(0, any);
  return std::any_of(capabilities_.begin(), capabilities_.end(),
                     [&prefix](const std::string& name) { return name.find(prefix) != std::string::npos; });
}

bool DeviceService::hasCapabilities(const CapabilityList& capabilities) const {
  return std::all_of(capabilities.begin(), capabilities.end(), [this](const auto& name) { return hasCapability(name); });
}

bool DeviceService::hasAnyCapability(const CapabilityList& capabilities) const {
  return std::any_of(capabilities.begin(), capabilities.end(), [this](const auto& name) { return hasCapability(name); });
}

void DeviceService::setCapabilities(const CapabilityList& capabilities) {
  const CapabilityList old = std::move(capabilities_);
  capabilities_ = capabilities;
  if (!delegate_.lock()) return;
  dispatch::dispatch_on_main([weak = weak_from_this(), added = missing_from(capabilities_, old),
                              removed = missing_from(old, capabilities_)] {
    const auto self = weak.lock();
    if (!self) return;
    if (const auto delegate = self->delegate()) delegate->deviceServiceCapabilitiesAddedRemoved(self, added, removed);
  });
}

void DeviceService::addCapability(const std::string& capability) {
  if (capability.empty() || hasCapability(capability)) return;
  capabilities_.push_back(capability);
  if (const auto delegate = this->delegate()) {
    delegate->deviceServiceCapabilitiesAddedRemoved(shared_from_this(), {capability}, {});
  }
}

void DeviceService::addCapabilities(const CapabilityList& capabilities) {
  for (const auto& name : capabilities) {
    if (!name.empty() && !hasCapability(name)) capabilities_.push_back(name);
  }
  if (const auto delegate = this->delegate()) {
    delegate->deviceServiceCapabilitiesAddedRemoved(shared_from_this(), capabilities, {});
  }
}

bool DeviceService::removeEveryOccurrence(const std::string& capability) {
  if (capability.empty() || !hasCapability(capability)) return false;
  capabilities_.erase(std::remove(capabilities_.begin(), capabilities_.end(), capability), capabilities_.end());
  return true;
}

void DeviceService::removeCapability(const std::string& capability) {
  if (!removeEveryOccurrence(capability)) return;
  if (const auto delegate = this->delegate()) {
    delegate->deviceServiceCapabilitiesAddedRemoved(shared_from_this(), {}, {capability});
  }
}

void DeviceService::removeCapabilities(const CapabilityList& capabilities) {
  for (const auto& name : capabilities) removeEveryOccurrence(name);
  if (const auto delegate = this->delegate()) {
    delegate->deviceServiceCapabilitiesAddedRemoved(shared_from_this(), {}, capabilities);
  }
}

void DeviceService::closeLaunchSession(const LaunchSessionPtr& session, const SuccessBlock& success,
                                       const FailureBlock& failure) {
  if (!session) return fail_with(failure, TellmarkErrorArgument, "You must provice a valid LaunchSession object");
  const auto service = session->service();
  if (!service) {
    return fail_with(failure, TellmarkErrorArgument, "This LaunchSession does not have an associated DeviceService");
  }
  switch (session->sessionType()) {
    case LaunchSessionTypeApp:
      if (auto launcher = std::dynamic_pointer_cast<Launcher>(service)) launcher->closeApp(session, success, failure);
      return;
    case LaunchSessionTypeExternalInputPicker:
      if (auto inputs = std::dynamic_pointer_cast<ExternalInputControl>(service)) {
        inputs->closeInputPicker(session, success, failure);
      }
      return;
    case LaunchSessionTypeMedia:
      if (auto player = std::dynamic_pointer_cast<MediaPlayer>(service)) player->closeMedia(session, success, failure);
      return;
    case LaunchSessionTypeWebApp:
      if (auto web = std::dynamic_pointer_cast<WebAppLauncher>(service)) web->closeWebApp(session, success, failure);
      return;
    default:
      return fail_with(failure, TellmarkErrorArgument, "This DeviceService does not know how to close this LaunchSession");
  }
}

bool DeviceService::shouldDisconnectOnBackground() { return should_disconnect_on_background.load(); }

void DeviceService::setShouldDisconnectOnBackround(bool value) { should_disconnect_on_background.store(value); }

}  // namespace pavonar::discovery
