#pragma once
// The part of a service's state that the device store keeps across runs. While it has a
// delegate, every setter of an observed field tells the delegate, after storing the value.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "discovery/service_description.h"

namespace pavonar::discovery {

class ServiceConfig;
using ServiceConfigPtr = std::shared_ptr<ServiceConfig>;

class ServiceConfigDelegate {
 public:
  virtual ~ServiceConfigDelegate() = default;
  virtual void serviceConfigUpdate(const ServiceConfigPtr& config) = 0;
};

class ServiceConfig : public std::enable_shared_from_this<ServiceConfig> {
 public:
  ServiceConfig() = default;
  virtual ~ServiceConfig() = default;
  ServiceConfig(const ServiceConfig&) = delete;
  ServiceConfig& operator=(const ServiceConfig&) = delete;

  // UUID from the description; both flags false; lastDetection now.
  static ServiceConfigPtr initWithServiceDescription(const ServiceDescription& description);
  // Copies UUID, flags and lastDetection and takes over the other's delegate.
  static ServiceConfigPtr initWithServiceConfig(ServiceConfig& other);
  // The configuration's class named by "class", read by that class; none for other names.
  static ServiceConfigPtr serviceConfigWithJSONObject(const nlohmann::ordered_json& object);

  virtual const char* className() const { return "ServiceConfig"; }
  virtual nlohmann::ordered_json toJSONObject() const;

  std::shared_ptr<ServiceConfigDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ServiceConfigDelegate>& delegate);

  const Text& UUID() const { return UUID_; }
  void setUUID(Text value);
  bool connected() const { return connected_; }
  void setConnected(bool value);
  bool wasConnected() const { return wasConnected_; }
  void setWasConnected(bool value);
  double lastDetection() const { return lastDetection_; }
  void setLastDetection(double value);

 protected:
  // Reads the base members (ServiceConfig itself only; subclasses start blank).
  void readBaseMembers(const nlohmann::ordered_json& object);
  // Tells the delegate of a change while observation is on.
  void changed();

 private:
  bool hasObservers_ = false;
  bool connected_ = false;
  bool wasConnected_ = false;
  Text UUID_;
  double lastDetection_ = 0;
  std::weak_ptr<ServiceConfigDelegate> delegate_;
};

// Kept for a WebOS TV connection; made only when a stored configuration names this class.
class WebOSTVServiceConfig : public ServiceConfig {
 public:
  static std::shared_ptr<WebOSTVServiceConfig> initWithJSONObject(const nlohmann::ordered_json& object);
  const char* className() const override { return "WebOSTVServiceConfig"; }
  nlohmann::ordered_json toJSONObject() const override;

  const Text& clientKey() const { return clientKey_; }
  void setClientKey(Text value);
  const nlohmann::ordered_json& SSLCertificates() const { return SSLCertificates_; }
  void setSSLCertificates(nlohmann::ordered_json value);

 private:
  Text clientKey_;
  nlohmann::ordered_json SSLCertificates_;
};

class NetcastTVServiceConfig : public ServiceConfig {
 public:
  static std::shared_ptr<NetcastTVServiceConfig> initWithJSONObject(const nlohmann::ordered_json& object);
  // A Netcast configuration from a plain one (copies its values, takes over its delegate).
  static std::shared_ptr<NetcastTVServiceConfig> initWithServiceConfig(ServiceConfig& other);
  const char* className() const override { return "NetcastTVServiceConfig"; }
  nlohmann::ordered_json toJSONObject() const override;

  const Text& pairingCode() const { return pairingCode_; }
  void setPairingCode(Text value);

 private:
  Text pairingCode_;
};

}  // namespace pavonar::discovery
