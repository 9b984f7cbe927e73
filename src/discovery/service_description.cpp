/*
 * Builds service descriptions, turns them into JSON and back, copies them, and compares and hashes
 * them. The JSON form leaves out the service list, the location XML, the response headers and the
 * detection time, so a description read back lacks these. copy() carries over everything except
 * the detection time, which it sets anew. Equality and hash() cover the same fields and pass over
 * the detection time, so two sightings of one service can be equal. Each of these methods names
 * its fields by hand, and a new field must be added to them one by one.
 */
#include "discovery/service_description.h"

#include <chrono>
#include <functional>

#include "discovery/json_members.h"
#include "discovery/url_text.h"

namespace pavonar::discovery {
namespace {

// The members of the JSON form that are plain texts, with their fields.
struct TextMember {
  const char* name;
  Text ServiceDescription::*field;
};

// An absent text gives 0, which leaves the XOR in hash() as it was.
std::size_t hash_text(const Text& text) { return text ? std::hash<std::string>{}(*text) : 0; }

// Dictionaries compare and hash regardless of member order, as the XML reader's do.
nlohmann::json unordered(const nlohmann::ordered_json& value) { return nlohmann::json::parse(value.dump()); }


}  // namespace

// Read from the system clock, so a change of the machine's time can make a later reading smaller
// than an earlier one.
double now_since_1970() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

ServiceDescriptionPtr ServiceDescription::descriptionWithAddress(Text address, Text uuid) {
  auto description = std::make_shared<ServiceDescription>();
  description->address_ = std::move(address);
  description->UUID_ = std::move(uuid);
  description->lastDetection_ = now_since_1970();
  return description;
}

// Something other than an object gives a blank description, never null.
ServiceDescriptionPtr ServiceDescription::initWithJSONObject(const nlohmann::ordered_json& object) {
  auto d = std::make_shared<ServiceDescription>();
  if (!object.is_object()) return d;
  d->serviceId_ = text_member(object, "serviceId");
  d->address_ = text_member(object, "address");
  // An unsigned number is read as an integer, since a double holds whole numbers exactly only up
  // to 2^53. Other numbers go through double and lose their fraction: 80.7 gives 80. A port that
  // is missing or no number stays 0.
  if (const auto it = object.find("port"); it != object.end() && it->is_number()) {
    d->port_ = it->is_number_unsigned() ? it->get<uint64_t>() : static_cast<uint64_t>(it->get<double>());
  }
  d->UUID_ = text_member(object, "UUID");
  d->type_ = text_member(object, "type");
  d->version_ = text_member(object, "version");
  d->friendlyName_ = text_member(object, "friendlyName");
  d->manufacturer_ = text_member(object, "manufacturer");
  d->modelName_ = text_member(object, "modelName");
  d->modelDescription_ = text_member(object, "modelDescription");
  d->modelNumber_ = text_member(object, "modelNumber");
  if (const auto url = text_member(object, "commandURL")) d->commandURL_ = url_from_text(*url);
  return d;
}

nlohmann::ordered_json ServiceDescription::toJSONObject() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // An absent text writes no member, while an empty one is written as "", so the two stay apart in
  // the JSON.
  const auto put = [&json](const char* name, const Text& value) {
    if (value) json[name] = *value;
  };
  put("serviceId", serviceId_);
  put("address", address_);
  // Port 0 stands for no port and is left out; reading the result gives 0 again.
  if (port_ != 0) json["port"] = port_;
  put("UUID", UUID_);
  put("type", type_);
  put("version", version_);
  put("friendlyName", friendlyName_);
  put("manufacturer", manufacturer_);
  put("modelName", modelName_);
  put("modelDescription", modelDescription_);
  put("modelNumber", modelNumber_);
  put("commandURL", commandURL_);
  return json;
}

ServiceDescriptionPtr ServiceDescription::copy() const {
  auto c = descriptionWithAddress(address_, UUID_);
  c->serviceId_ = serviceId_;
  c->type_ = type_;
  c->version_ = version_;
  c->friendlyName_ = friendlyName_;
  c->manufacturer_ = manufacturer_;
  c->modelName_ = modelName_;
  c->modelDescription_ = modelDescription_;
  c->modelNumber_ = modelNumber_;
  c->commandURL_ = commandURL_;
  c->locationResponseHeaders_ = locationResponseHeaders_;
  c->locationXML_ = locationXML_;
  c->serviceList_ = serviceList_;
  c->port_ = port_;
  return c;
}

// An absent text differs from an empty one, and an absent service list from an empty list.
bool ServiceDescription::isEqualToServiceDescription(const ServiceDescription* other) const {
  if (other == nullptr) return false;
  if (other == this) return true;
  static const TextMember kTexts[] = {
      {"address", &ServiceDescription::address_},
      {"serviceId", &ServiceDescription::serviceId_},
      {"UUID", &ServiceDescription::UUID_},
      {"type", &ServiceDescription::type_},
      {"version", &ServiceDescription::version_},
      {"friendlyName", &ServiceDescription::friendlyName_},
      {"manufacturer", &ServiceDescription::manufacturer_},
      {"modelName", &ServiceDescription::modelName_},
      {"modelDescription", &ServiceDescription::modelDescription_},
      {"modelNumber", &ServiceDescription::modelNumber_},
      {"locationXML", &ServiceDescription::locationXML_},
  };
  for (const auto& member : kTexts) {
    if (this->*member.field != other->*member.field) return false;
  }
  if (port_ != other->port_ || commandURL_ != other->commandURL_) return false;
  if (serviceList_.is_null() != other->serviceList_.is_null()) return false;
  if (!serviceList_.is_null() && unordered(serviceList_) != unordered(other->serviceList_)) return false;
  return locationResponseHeaders_ == other->locationResponseHeaders_;
}

// Descriptions that are equal must hash alike, so whatever the comparison ignores must stay out of
// here too. Two equal texts cancel out under XOR, for example the same modelName and modelNumber,
// which costs only a collision.
std::size_t ServiceDescription::hash() const {
  std::size_t h = hash_text(address_) ^ hash_text(serviceId_) ^ hash_text(UUID_) ^ hash_text(type_) ^
                  hash_text(version_) ^ hash_text(friendlyName_) ^ hash_text(manufacturer_) ^
                  hash_text(modelName_) ^ hash_text(modelDescription_) ^ hash_text(modelNumber_) ^
                  hash_text(commandURL_) ^ hash_text(locationXML_) ^ std::hash<uint64_t>{}(port_);
  // The unordered form dumps its members sorted by name, so {"b":1,"a":2} and {"a":2,"b":1} give
  // one text and one hash.
  if (!serviceList_.is_null()) h ^= std::hash<std::string>{}(unordered(serviceList_).dump());
  if (locationResponseHeaders_) {
    for (const auto& [name, value] : *locationResponseHeaders_) {
      // The factor 31 sets name and value apart: a header and its swapped twin give different
      // sums.
      h ^= std::hash<std::string>{}(name) * 31 + std::hash<std::string>{}(value);
    }
  }
  return h;
}

}  // namespace pavonar::discovery
