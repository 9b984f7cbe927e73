// The SSDP provider's description fetch: the UPnP device description at a new service's
// Location, read into its pending ServiceDescription, which then becomes known and is
// reported found. A description that cannot be read is dropped without a word, and the
// service is new again for its next answer; one that shows a device already known at its
// address under its target is another name of that service, which it refreshes: it adds
// nothing, and is not asked for again while it keeps answering.

#include <algorithm>

#include "discovery/device_model_names.h"
#include "discovery/ssdp_discovery_provider.h"
#include "discovery/tellmark_util.h"
#include "platform/foundation/xml_dictionary.h"

namespace pavonar::discovery {
namespace {

using json = nlohmann::ordered_json;

// One dictionary is taken as a list of one; anything else in its place is skipped.
std::vector<const json*> elements(const json& parent, const char* key) {
  std::vector<const json*> out;
  if (!parent.is_object()) return out;
  const auto it = parent.find(key);
  if (it == parent.end()) return out;
  if (it->is_object()) {
    out.push_back(&*it);
  } else if (it->is_array()) {
    for (const auto& item : *it) {
      if (item.is_object()) out.push_back(&item);
    }
  }
  return out;
}

// parent[key1][key2], one dictionary or a list.
std::vector<const json*> nested(const json& parent, const char* outer, const char* inner) {
  std::vector<const json*> out;
  for (const json* middle : elements(parent, outer)) {
    for (const json* element : elements(*middle, inner)) out.push_back(element);
  }
  return out;
}

Text element_text(const json& device, const char* key) {
  if (!device.is_object()) return std::nullopt;
  const auto it = device.find(key);
  if (it == device.end() || !it->is_object()) return std::nullopt;
  const auto text = it->find("text");
  if (text == it->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

// A name for the device list and the store: at most kMaximumNameLength bytes, cut before a UTF-8
// continuation byte so that no character is split.
Text name_text(const json& device, const char* key) {
  auto text = element_text(device, key);
  if (text && text->size() > SSDPDiscoveryProvider::kMaximumNameLength) {
    std::size_t end = SSDPDiscoveryProvider::kMaximumNameLength;
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
    text->resize(end);
  }
  return text;
}

}  // namespace

void SSDPDiscoveryProvider::getLocationDataForKey(const std::string& location, const ServiceKey& key) {
  foundation::URLRequest request;
  request.url = location;
  request.maximum_body_size = kMaximumDescriptionSize;
  request.timeout_interval = kDescriptionDeadline;
  request.deadline_interval = kDescriptionDeadline;
  request.same_host_redirects_only = true;
  auto provider = self();
  ServiceDescriptionPtr pending;
  {
    std::lock_guard lock(helloDevicesMutex_);
    if (auto it = helloDevices_.find(key); it != helloDevices_.end()) pending = it->second.description;
  }
  // The load ends on a global queue, which puts the reading on the load queue; a stop
  // cancels readings that have not started and so must know whose they are. A fetch given
  // up meanwhile ends here, unread.
  foundation::url_loading::send_async(
      std::move(request), dispatch::global_queue(),
      [provider, key, pending](foundation::HTTPURLResponsePtr response, foundation::DataPtr data,
                               foundation::ErrorPtr) {
        {
          std::lock_guard lock(provider->helloDevicesMutex_);
          if (provider->abandoned_.erase(pending) > 0) return;
          provider->queuedCompletions_.insert(pending);
        }
        provider->locationLoadQueue_->add([provider, key, pending, response, data] {
          provider->handleLocationResponse(key, pending, response, data);
          // Until here the entry is not given up for another answer: its reading is under way.
          std::lock_guard lock(provider->helloDevicesMutex_);
          provider->queuedCompletions_.erase(pending);
        });
      });
}

void SSDPDiscoveryProvider::handleLocationResponse(const ServiceKey& key, const ServiceDescriptionPtr& pending,
                                                   const foundation::HTTPURLResponsePtr& response,
                                                   const foundation::DataPtr& data) {
  std::string body = data ? std::string(reinterpret_cast<const char*>(data->data()), data->size()) : std::string();
  const auto document = data ? foundation::xml_to_dictionary(body) : std::nullopt;
  const json* root = document ? rootDevice(*document) : nullptr;
  const json* device = deviceContainingServicesWithFilter(root, key.type);

  ServiceDescriptionPtr description;
  if (device) {
    std::lock_guard lock(helloDevicesMutex_);
    if (auto it = helloDevices_.find(key); it != helloDevices_.end() && it->second.description == pending) {
      description = pending;
    }
  }
  std::optional<ServiceKey> known;
  if (description) {
    description->setType(key.type);
    describe(*description, *device, std::move(body), response);
    const std::string rootUDN = normalised_udn(element_text(*root, "UDN").value_or(""));
    // Checked and taken in one step: of answers described side by side, only one may pass as
    // the service of its device.
    std::lock_guard lock(foundServicesMutex_);
    for (const auto& [other, entry] : foundServices_) {
      if (other.address == key.address && other.type == key.type && entry.rootUDN == rootUDN) {
        known = other;
        entry.description->setLastDetection(clock_());
        break;
      }
    }
    if (!known) foundServices_[key] = Entry{description, nextOrder_++, rootUDN, true};
  }
  if (known) {
    noteDropped("answers under another USN of a device known at their address", key.udn + " from " + key.address);
    rememberAlias(key, *known);
    description = nullptr;
  }
  if (description) notifyDelegateOfNewService(description);

  std::lock_guard lock(helloDevicesMutex_);
  if (auto it = helloDevices_.find(key); it != helloDevices_.end() && it->second.description == pending) {
    helloDevices_.erase(it);
  }
}

const json* SSDPDiscoveryProvider::rootDevice(const json& document) {
  if (!document.is_object()) return nullptr;
  const auto root = document.find("root");
  if (root == document.end() || !root->is_object()) return nullptr;
  const auto device = root->find("device");
  return device == root->end() ? nullptr : &*device;
}

void SSDPDiscoveryProvider::describe(ServiceDescription& description, const json& device, std::string body,
                                     const foundation::HTTPURLResponsePtr& response) {
  description.setFriendlyName(name_text(device, "friendlyName"));
  description.setModelName(name_text(device, "modelName"));
  description.setModelNumber(name_text(device, "modelNumber"));
  description.setModelDescription(name_text(device, "modelDescription"));
  description.setManufacturer(name_text(device, "manufacturer"));
  description.setLocationXML(is_valid_utf8(body) ? Text(std::move(body)) : std::nullopt);
  description.setServiceList(serviceListForDevice(device));
  if (response) {
    description.setCommandURL(response->url);
    HeaderMap headers;
    for (const auto& [name, value] : response->all_header_fields) {
      auto [it, added] = headers.emplace(name, value);
      if (!added) it->second += ", " + value;
    }
    description.setLocationResponseHeaders(std::move(headers));
  }
  applyModelNaming(description);
}

const json* SSDPDiscoveryProvider::deviceContainingServicesWithFilter(const json* device, const std::string& type) const {
  const auto required = requiredServicesForFilter(type);
  return deviceContainingRequiredServices(device, required ? &*required : nullptr);
}

std::optional<json> SSDPDiscoveryProvider::requiredServicesForFilter(const std::string& type) const {
  std::lock_guard lock(filtersMutex_);
  for (const auto& filter : serviceFilters_) {
    if (!filter.is_object() || !filter.contains("ssdp") || !filter["ssdp"].is_object()) continue;
    const json& ssdp = filter["ssdp"];
    if (!ssdp.contains("filter") || ssdp["filter"] != type) continue;
    if (ssdp.contains("requiredServices")) return ssdp["requiredServices"];
    return std::nullopt;
  }
  return std::nullopt;
}

const json* SSDPDiscoveryProvider::deviceContainingRequiredServices(const json* device, const json* required) {
  if (!device || !device->is_object()) return nullptr;
  if (allRequiredServicesAreInDiscoveredServices(required, discoveredServicesInDevice(*device))) return device;
  for (const json* embedded : nested(*device, "deviceList", "device")) {
    if (const json* found = deviceContainingRequiredServices(embedded, required)) return found;
  }
  return nullptr;
}

std::optional<std::vector<std::string>> SSDPDiscoveryProvider::discoveredServicesInDevice(const json& device) {
  std::vector<std::string> types;
  for (const json* service : nested(device, "serviceList", "service")) {
    if (auto type = element_text(*service, "serviceType")) types.push_back(*type);
  }
  if (types.empty()) return std::nullopt;
  return types;
}

bool SSDPDiscoveryProvider::allRequiredServicesAreInDiscoveredServices(
    const json* required, const std::optional<std::vector<std::string>>& discovered) {
  if (!required || !required->is_array()) return true;
  for (const auto& wanted : *required) {
    if (!wanted.is_string()) return false;
    if (!discovered || std::find(discovered->begin(), discovered->end(), wanted.get<std::string>()) == discovered->end()) {
      return false;
    }
  }
  return true;
}

json SSDPDiscoveryProvider::serviceListForDevice(const json& device) {
  json list = json::array();
  for (const json* service : nested(device, "serviceList", "service")) list.push_back(*service);
  for (const json* embedded : nested(device, "deviceList", "device")) {
    for (const json* service : nested(*embedded, "serviceList", "service")) list.push_back(*service);
  }
  return list;
}

}  // namespace pavonar::discovery
