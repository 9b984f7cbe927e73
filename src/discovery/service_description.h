#pragma once
// What discovery learnt about one service on the network: where it is, what kind of service
// it is, and what the host's UPnP device description says. Setters store what they are given.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pavonar::discovery {

using Text = std::optional<std::string>;
using HeaderMap = std::map<std::string, std::string>;

class ServiceDescription;
using ServiceDescriptionPtr = std::shared_ptr<ServiceDescription>;

class ServiceDescription {
 public:
  // Everything absent, port 0, lastDetection 0.
  ServiceDescription() = default;
  // Address and UUID given, port 0, lastDetection now.
  static ServiceDescriptionPtr descriptionWithAddress(Text address, Text uuid);
  // The fields of the JSON form; lastDetection 0.
  static ServiceDescriptionPtr initWithJSONObject(const nlohmann::ordered_json& object);
  nlohmann::ordered_json toJSONObject() const;
  // A copy whose lastDetection is the time of copying.
  ServiceDescriptionPtr copy() const;

  bool isEqualToServiceDescription(const ServiceDescription* other) const;
  std::size_t hash() const;

  const Text& address() const { return address_; }
  void setAddress(Text value) { address_ = std::move(value); }
  const Text& serviceId() const { return serviceId_; }
  void setServiceId(Text value) { serviceId_ = std::move(value); }
  uint64_t port() const { return port_; }
  void setPort(uint64_t value) { port_ = value; }
  const Text& UUID() const { return UUID_; }
  void setUUID(Text value) { UUID_ = std::move(value); }
  const Text& type() const { return type_; }
  void setType(Text value) { type_ = std::move(value); }
  const Text& version() const { return version_; }
  void setVersion(Text value) { version_ = std::move(value); }
  const Text& friendlyName() const { return friendlyName_; }
  void setFriendlyName(Text value) { friendlyName_ = std::move(value); }
  const Text& manufacturer() const { return manufacturer_; }
  void setManufacturer(Text value) { manufacturer_ = std::move(value); }
  const Text& modelName() const { return modelName_; }
  void setModelName(Text value) { modelName_ = std::move(value); }
  const Text& modelDescription() const { return modelDescription_; }
  void setModelDescription(Text value) { modelDescription_ = std::move(value); }
  const Text& modelNumber() const { return modelNumber_; }
  void setModelNumber(Text value) { modelNumber_ = std::move(value); }
  // An absolute URL text.
  const Text& commandURL() const { return commandURL_; }
  void setCommandURL(Text value) { commandURL_ = std::move(value); }
  const Text& locationXML() const { return locationXML_; }
  void setLocationXML(Text value) { locationXML_ = std::move(value); }
  // A list of dictionaries as the XML reader gives them; absent when null.
  const nlohmann::ordered_json& serviceList() const { return serviceList_; }
  void setServiceList(nlohmann::ordered_json value) { serviceList_ = std::move(value); }
  const std::optional<HeaderMap>& locationResponseHeaders() const { return locationResponseHeaders_; }
  void setLocationResponseHeaders(std::optional<HeaderMap> value) { locationResponseHeaders_ = std::move(value); }
  // Seconds since 1970.
  double lastDetection() const { return lastDetection_; }
  void setLastDetection(double value) { lastDetection_ = value; }

 private:
  Text address_;
  Text serviceId_;
  uint64_t port_ = 0;
  Text UUID_;
  Text type_;
  Text version_;
  Text friendlyName_;
  Text manufacturer_;
  Text modelName_;
  Text modelDescription_;
  Text modelNumber_;
  Text commandURL_;
  Text locationXML_;
  nlohmann::ordered_json serviceList_;
  std::optional<HeaderMap> locationResponseHeaders_;
  double lastDetection_ = 0;
};

// Seconds since 1970 with fractions.
double now_since_1970();

}  // namespace pavonar::discovery
