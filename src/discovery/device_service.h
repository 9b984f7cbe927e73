#pragma once
// The base of every protocol service a device holds: its description and configuration, its
// capability names, its connected flag and its delegate (the device that holds it).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/blocks.h"
#include "discovery/capabilities.h"
#include "discovery/launch_session.h"
#include "discovery/service_config.h"
#include "discovery/service_description.h"

namespace pavonar::discovery {

class DeviceService;
using DeviceServicePtr = std::shared_ptr<DeviceService>;

// What a service hands over when it needs pairing; some kinds can show themselves (a prompt
// the service prepared).
class PairingData {
 public:
  virtual ~PairingData() = default;
  virtual void show() {}
};
using PairingDataPtr = std::shared_ptr<PairingData>;

// The pairing type whose data is a prompt that shows itself.
inline constexpr int32_t kPairingTypePrompt = 4;

// Every operation is optional; the defaults do nothing.
class DeviceServiceDelegate {
 public:
  virtual ~DeviceServiceDelegate() = default;
  virtual void deviceServiceConnectionRequired(const DeviceServicePtr&) {}
  virtual void deviceServiceConnectionSuccess(const DeviceServicePtr&) {}
  virtual void deviceServiceCapabilitiesAddedRemoved(const DeviceServicePtr&, const CapabilityList& /*added*/,
                                                     const CapabilityList& /*removed*/) {}
  virtual void deviceServiceDisconnectedWithError(const DeviceServicePtr&, const ErrorPtr&) {}
  virtual void deviceServiceDidFailConnectWithError(const DeviceServicePtr&, const ErrorPtr&) {}
  virtual void deviceServicePairingRequiredOfTypeWithData(const DeviceServicePtr&, int32_t /*type*/,
                                                          const PairingDataPtr& /*data*/) {}
  virtual void deviceServicePairingSuccess(const DeviceServicePtr&) {}
  virtual void deviceServicePairingFailedWithError(const DeviceServicePtr&, const ErrorPtr&) {}
};

// A service class: its name, how to make an instance, and its discovery parameters.
struct DeviceServiceClass {
  std::string name;
  std::function<DeviceServicePtr()> allocate;
  std::function<nlohmann::ordered_json()> discoveryParameters;
};

class DeviceService : public std::enable_shared_from_this<DeviceService> {
 public:
  virtual ~DeviceService() = default;

  // The base class itself.
  static const DeviceServiceClass& deviceServiceClass();
  // A new service of the class, made with initWithServiceConfig.
  static DeviceServicePtr deviceServiceWithClass(const DeviceServiceClass& cls, const ServiceConfigPtr& config);
  // A service of the class named by "class", read from the stored form; none for other names.
  static DeviceServicePtr deviceServiceWithJSONObject(const nlohmann::ordered_json& object);
  // Makes a class known by name (the service classes register themselves).
  static void registerServiceClass(const DeviceServiceClass& cls);
  static const DeviceServiceClass* serviceClassNamed(const std::string& name);

  // Two-phase construction: the class's capabilities are set in init, before the
  // configuration is stored and before any delegate is set.
  virtual void init();
  virtual void initWithServiceConfig(const ServiceConfigPtr& config);
  virtual void initWithJSONObject(const nlohmann::ordered_json& object);
  virtual nlohmann::ordered_json toJSONObject() const;
  virtual const char* className() const { return "DeviceService"; }

  // The description's serviceId ("Roku", "DIAL", ...); none without a description.
  Text serviceName() const;

  // Hooks for the service classes.
  virtual void updateCapabilities() {}
  virtual bool isConnectable() const { return false; }
  virtual void connect() {}
  virtual void disconnect() {}
  virtual bool requiresPairing() const { return pairingType() != 0; }
  virtual int32_t pairingType() const { return 0; }
  virtual PairingDataPtr pairingData() const { return nullptr; }
  virtual void pairWithData(const std::string& /*data*/) {}

  CapabilityList capabilities() const { return capabilities_; }
  bool hasCapability(const std::string& capability) const;
  bool hasCapabilities(const CapabilityList& capabilities) const;
  bool hasAnyCapability(const CapabilityList& capabilities) const;
  // Replaces the list and reports the difference on the main queue.
  void setCapabilities(const CapabilityList& capabilities);
  // These report at once, on the caller's thread.
  void addCapability(const std::string& capability);
  void addCapabilities(const CapabilityList& capabilities);
  void removeCapability(const std::string& capability);
  void removeCapabilities(const CapabilityList& capabilities);

  // Closes the session through its own service, by its type.
  void closeLaunchSession(const LaunchSessionPtr& session, const SuccessBlock& success, const FailureBlock& failure);

  static bool shouldDisconnectOnBackground();
  static void setShouldDisconnectOnBackround(bool value);

  std::shared_ptr<DeviceServiceDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<DeviceServiceDelegate>& delegate) { delegate_ = delegate; }
  virtual ServiceDescriptionPtr serviceDescription() const { return serviceDescription_; }
  virtual void setServiceDescription(const ServiceDescriptionPtr& description) { serviceDescription_ = description; }
  virtual ServiceConfigPtr serviceConfig() const { return serviceConfig_; }
  virtual void setServiceConfig(const ServiceConfigPtr& config) { serviceConfig_ = config; }
  bool connected() const { return connected_; }
  void setConnected(bool value) { connected_ = value; }

 protected:
  DeviceService() = default;

 private:
  bool removeEveryOccurrence(const std::string& capability);

  CapabilityList capabilities_;
  bool connected_ = false;
  std::weak_ptr<DeviceServiceDelegate> delegate_;
  ServiceDescriptionPtr serviceDescription_;
  ServiceConfigPtr serviceConfig_;
};

// Allocates an uninitialised service of type T (for DeviceServiceClass::allocate).
template <typename T>
DeviceServicePtr allocate_service() {
  struct Made : T {};
  return std::make_shared<Made>();
}

}  // namespace pavonar::discovery
