/*
 * Keeps a service's identity, connection flags and last detection time, and converts them to and
 * from JSON; the webOS and NetCast kinds add a client key with certificates, or a pairing code. On
 * reading, the "class" member selects the kind to build. Setters store the value and then call
 * changed, which informs the delegate if one is set and still alive. The JSON readers assign
 * fields directly, so loading raises no updates.
 */
#include "discovery/service_config.h"

#include "discovery/json_members.h"

namespace pavonar::discovery {
namespace {

// Moves the values and the delegate of `from` into `to`.
void take_over(ServiceConfig& to, ServiceConfig& from) {
  // The values go in before the delegate, so a new configuration raises no updates while it is
  // only partly filled.
  to.setUUID(from.UUID());
  to.setConnected(from.connected());
  to.setWasConnected(from.wasConnected());
  to.setLastDetection(from.lastDetection());
  const auto delegate = from.delegate();
  to.setDelegate(delegate);
  // Detaching the source leaves a single configuration reporting to the delegate; later changes to
  // the source go unheard.
  from.setDelegate(nullptr);
}

}  // namespace

ServiceConfigPtr ServiceConfig::initWithServiceDescription(const ServiceDescription& description) {
  auto config = std::make_shared<ServiceConfig>();
  config->UUID_ = description.UUID();
  // Being made from a description counts as a detection at this moment.
  config->lastDetection_ = now_since_1970();
  return config;
}

ServiceConfigPtr ServiceConfig::initWithServiceConfig(ServiceConfig& other) {
  auto config = std::make_shared<ServiceConfig>();
  take_over(*config, other);
  return config;
}

ServiceConfigPtr ServiceConfig::serviceConfigWithJSONObject(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return nullptr;
  const auto name = text_member(object, "class");
  // An absent or non-text "class" equals none of the names, so it ends in null just as an unknown
  // class does.
  if (name == "ServiceConfig") {
    auto config = std::make_shared<ServiceConfig>();
    config->readBaseMembers(object);
    return config;
  }
  if (name == "WebOSTVServiceConfig") return WebOSTVServiceConfig::initWithJSONObject(object);
  if (name == "NetcastTVServiceConfig") return NetcastTVServiceConfig::initWithJSONObject(object);
  return nullptr;
}

void ServiceConfig::readBaseMembers(const nlohmann::ordered_json& object) {
  UUID_ = text_member(object, "UUID");
  connected_ = bool_member(object, "connected");
  wasConnected_ = bool_member(object, "wasConnected");
  const auto it = object.find("lastDetection");
  // A missing or non-numeric time reads as 0, the value that toJSONObject leaves out.
  lastDetection_ = it != object.end() && it->is_number() ? it->get<double>() : 0;
  // A configuration read from storage never starts out connected.
  if (connected_) {
    // Stored flags of connected true and wasConnected false thus become false and true, which
    // keeps the fact that a connection existed.
    connected_ = false;
    wasConnected_ = true;
  }
}

nlohmann::ordered_json ServiceConfig::toJSONObject() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["class"] = className();
  if (UUID_) json["UUID"] = *UUID_;
  // False flags are omitted, since an absent flag reads back as false.
  if (connected_) json["connected"] = true;
  if (wasConnected_) json["wasConnected"] = true;
  if (lastDetection_ != 0) json["lastDetection"] = lastDetection_;
  return json;
}

void ServiceConfig::setDelegate(const std::shared_ptr<ServiceConfigDelegate>& delegate) {
  if (delegate) {
    delegate_ = delegate;
    hasObservers_ = true;
  } else if (hasObservers_ || !delegate_.expired()) {
    hasObservers_ = false;
    delegate_.reset();
  }
}

void ServiceConfig::changed() {
  if (!hasObservers_) return;
  // The strong reference keeps the delegate alive through the call. The configuration must be
  // owned by a shared_ptr by then, or shared_from_this throws.
  const auto delegate = delegate_.lock();
  if (!delegate) return;
  delegate->serviceConfigUpdate(shared_from_this());
}

void ServiceConfig::setUUID(Text value) {
  UUID_ = std::move(value);
  // Comes after the assignment so that the delegate reads the new value; setting an equal value
  // notifies too.
  changed();
}

void ServiceConfig::setConnected(bool value) {
  connected_ = value;
  changed();
}

void ServiceConfig::setWasConnected(bool value) {
  wasConnected_ = value;
  changed();
}

void ServiceConfig::setLastDetection(double value) {
  lastDetection_ = value;
  changed();
}

std::shared_ptr<WebOSTVServiceConfig> WebOSTVServiceConfig::initWithJSONObject(const nlohmann::ordered_json& object) {
  auto config = std::make_shared<WebOSTVServiceConfig>();
  config->clientKey_ = text_member(object, "clientKey");
  // Anything but an array is skipped, leaving the certificates at their default.
  if (const auto it = object.find("SSLCertificates"); it != object.end() && it->is_array()) {
    config->SSLCertificates_ = *it;
  }
  return config;
}

nlohmann::ordered_json WebOSTVServiceConfig::toJSONObject() const {
  // The base members are written first, and the ordered JSON keeps "class" at the front.
  auto json = ServiceConfig::toJSONObject();
  if (clientKey_) json["clientKey"] = *clientKey_;
  if (!SSLCertificates_.is_null()) json["SSLCertificates"] = SSLCertificates_;
  return json;
}

void WebOSTVServiceConfig::setClientKey(Text value) {
  clientKey_ = std::move(value);
  changed();
}

void WebOSTVServiceConfig::setSSLCertificates(nlohmann::ordered_json value) {
  SSLCertificates_ = std::move(value);
  changed();
}

std::shared_ptr<NetcastTVServiceConfig> NetcastTVServiceConfig::initWithJSONObject(const nlohmann::ordered_json& object) {
  auto config = std::make_shared<NetcastTVServiceConfig>();
  config->pairingCode_ = text_member(object, "pairingCode");
  return config;
}

std::shared_ptr<NetcastTVServiceConfig> NetcastTVServiceConfig::initWithServiceConfig(ServiceConfig& other) {
  auto config = std::make_shared<NetcastTVServiceConfig>();
  // Only the shared values and the delegate move across; the pairing code stays at its default
  // until setPairingCode is called.
  take_over(*config, other);
  return config;
}

nlohmann::ordered_json NetcastTVServiceConfig::toJSONObject() const {
  auto json = ServiceConfig::toJSONObject();
  if (pairingCode_) json["pairingCode"] = *pairingCode_;
  return json;
}

void NetcastTVServiceConfig::setPairingCode(Text value) {
  pairingCode_ = std::move(value);
  // A new pairing code is announced like any base value, which gives the delegate its chance to
  // react to the change.
  changed();
}

}  // namespace pavonar::discovery
