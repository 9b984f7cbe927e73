#pragma once
// One TV or player on the network as the rest of the system sees it: its services keyed by
// name, a consolidated description, and the control of the best service per capability.
// Used on the main thread; its delegate hears of it on the main queue.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/device_service.h"

namespace pavonar::discovery {

class ConnectableDevice;
using ConnectableDevicePtr = std::shared_ptr<ConnectableDevice>;

// The first two operations are required; the others default to doing nothing.
class ConnectableDeviceDelegate {
 public:
  virtual ~ConnectableDeviceDelegate() = default;
  virtual void connectableDeviceReady(const ConnectableDevicePtr& device) = 0;
  virtual void connectableDeviceDisconnected(const ConnectableDevicePtr& device, const ErrorPtr& error) = 0;
  virtual void connectableDeviceCapabilitiesAddedRemoved(const ConnectableDevicePtr&, const CapabilityList& /*added*/,
                                                         const CapabilityList& /*removed*/) {}
  virtual void connectableDeviceConnectionFailedWithError(const ConnectableDevicePtr&, const ErrorPtr&) {}
  virtual void connectableDeviceConnectionRequired(const ConnectableDevicePtr&, const DeviceServicePtr&) {}
  virtual void connectableDeviceConnectionSuccess(const ConnectableDevicePtr&, const DeviceServicePtr&) {}
  virtual void connectableDeviceServiceDisconnectedWithError(const ConnectableDevicePtr&, const DeviceServicePtr&,
                                                             const ErrorPtr&) {}
  virtual void connectableDeviceServiceDidFailConnectWithError(const ConnectableDevicePtr&, const DeviceServicePtr&,
                                                               const ErrorPtr&) {}
  // Only a delegate that says it handles pairing requests hears of them; for any other a
  // prompt-type pairing shows itself at once.
  virtual bool handlesPairingRequests() const { return false; }
  virtual void connectableDeviceServicePairingRequiredOfTypeWithData(const ConnectableDevicePtr&,
                                                                     const DeviceServicePtr&, int32_t /*type*/,
                                                                     const PairingDataPtr& /*data*/) {}
  virtual void connectableDevicePairingSuccess(const ConnectableDevicePtr&, const DeviceServicePtr&) {}
  virtual void connectableDeviceServicePairingFailedWithError(const ConnectableDevicePtr&, const DeviceServicePtr&,
                                                              const ErrorPtr&) {}
};

// The notification on which every connected device disconnects itself.
inline constexpr const char* kWirelessSSIDChangedNotification = "Tellmark_Wireless_SSID_Changed";

class ConnectableDevice : public DeviceServiceDelegate, public std::enable_shared_from_this<ConnectableDevice> {
 public:
  // No services, an empty consolidated description, no identifier yet, times 0.
  static ConnectableDevicePtr make();
  // The given description object itself becomes the consolidated description.
  static ConnectableDevicePtr connectableDeviceWithDescription(const ServiceDescriptionPtr& description);
  static ConnectableDevicePtr initWithJSONObject(const nlohmann::ordered_json& object);
  nlohmann::ordered_json toJSONObject();
  ~ConnectableDevice() override;

  // Made on first use: a random UUID in lower-case text.
  const std::string& id();
  const Text& lastKnownIPAddress() const { return lastKnownIPAddress_; }
  void setLastKnownIPAddress(Text value) { lastKnownIPAddress_ = std::move(value); }
  const Text& lastSeenOnWifi() const { return lastSeenOnWifi_; }
  void setLastSeenOnWifi(Text value) { lastSeenOnWifi_ = std::move(value); }
  double lastConnected() const { return lastConnected_; }
  void setLastConnected(double value) { lastConnected_ = value; }
  double lastDetection() const { return lastDetection_; }
  void setLastDetection(double value) { lastDetection_ = value; }
  std::shared_ptr<ConnectableDeviceDelegate> delegate() const { return delegate_.lock(); }
  // A delegate that is set hears at once of every connectable service not yet connected.
  void setDelegate(const std::shared_ptr<ConnectableDeviceDelegate>& delegate);
  ServiceDescriptionPtr serviceDescription() const { return consolidatedServiceDescription_; }
  void setServiceDescription(const ServiceDescriptionPtr& description) { consolidatedServiceDescription_ = description; }

  Text address() const { return consolidatedServiceDescription_->address(); }
  Text friendlyName() const { return consolidatedServiceDescription_->friendlyName(); }
  Text modelName() const { return consolidatedServiceDescription_->modelName(); }
  Text modelNumber() const { return consolidatedServiceDescription_->modelNumber(); }

  std::vector<DeviceServicePtr> services() const;
  bool hasServices() const { return !services_.empty(); }
  DeviceServicePtr serviceWithName(const std::string& name) const;
  std::string connectedServiceNames() const;
  bool isConnectable() const;
  int connectedServiceCount() const;
  int connectableServiceCount() const;
  bool connected() const;

  CapabilityList capabilities() const;
  bool hasCapability(const std::string& capability) const;
  bool hasCapabilities(const CapabilityList& capabilities) const;
  bool hasAnyCapability(const CapabilityList& capabilities) const;

  std::shared_ptr<Launcher> launcher() const;
  std::shared_ptr<ExternalInputControl> externalInputControl() const;
  std::shared_ptr<MediaPlayer> mediaPlayer() const;
  std::shared_ptr<MediaControl> mediaControl() const;
  std::shared_ptr<VolumeControl> volumeControl() const;
  std::shared_ptr<TVControl> tvControl() const;
  std::shared_ptr<KeyControl> keyControl() const;
  std::shared_ptr<TextInputControl> textInputControl() const;
  std::shared_ptr<MouseControl> mouseControl() const;
  std::shared_ptr<PowerControl> powerControl() const;
  std::shared_ptr<ToastControl> toastControl() const;
  std::shared_ptr<WebAppLauncher> webAppLauncher() const;

  void addService(const DeviceServicePtr& service);
  void removeServiceWithId(const std::string& name);
  void connect();
  void disconnect();
  void updateCapabilitiesList(const CapabilityList& oldCapabilities);
  void updateConsolidatedServiceDescription(const ServiceDescriptionPtr& description);

  // Reports of the services.
  void deviceServiceConnectionRequired(const DeviceServicePtr& service) override;
  void deviceServiceConnectionSuccess(const DeviceServicePtr& service) override;
  void deviceServiceCapabilitiesAddedRemoved(const DeviceServicePtr& service, const CapabilityList& added,
                                             const CapabilityList& removed) override;
  void deviceServiceDisconnectedWithError(const DeviceServicePtr& service, const ErrorPtr& error) override;
  void deviceServiceDidFailConnectWithError(const DeviceServicePtr& service, const ErrorPtr& error) override;
  void deviceServicePairingRequiredOfTypeWithData(const DeviceServicePtr& service, int32_t type,
                                                  const PairingDataPtr& data) override;
  void deviceServicePairingSuccess(const DeviceServicePtr& service) override;
  void deviceServicePairingFailedWithError(const DeviceServicePtr& service, const ErrorPtr& error) override;

 private:
  ConnectableDevice();
  using DelegateCall = std::function<void(ConnectableDeviceDelegate&, const ConnectableDevicePtr&)>;
  // An optional report: submitted to the main queue only when a delegate is set now; the
  // delegate is read again there.
  void notifyOnMain(DelegateCall call);
  // A required report: always submitted; it reaches the delegate set when it runs.
  void submitToMain(DelegateCall call);
  template <typename Control>
  std::shared_ptr<Control> bestControl(std::shared_ptr<Control> (Control::*accessor)(),
                                       int32_t (Control::*priority)()) const;

  std::vector<std::pair<std::string, DeviceServicePtr>> services_;
  ServiceDescriptionPtr consolidatedServiceDescription_;
  std::weak_ptr<ConnectableDeviceDelegate> delegate_;
  std::string id_;
  Text lastKnownIPAddress_;
  Text lastSeenOnWifi_;
  double lastConnected_ = 0;
  double lastDetection_ = 0;
};

}  // namespace pavonar::discovery
