// The SSDP provider's description fetch: the UPnP device description at a new service's
// Location, read into its pending ServiceDescription, which then becomes known and is
// reported found. A description that cannot be read is dropped without a word, and the
// service is new again for its next answer; one that names another service of its device
// is dropped with a line (see `descriptionConfirms`) and not asked for again for a while.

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

// The UDNs of a device and of the devices it embeds.
void collect_udns(const json& device, std::vector<std::string>& udns, int depth = 0) {
  if (auto udn = element_text(device, "UDN")) udns.push_back(std::move(*udn));
  if (depth >= 8) return;
  for (const json* embedded : nested(device, "deviceList", "device")) collect_udns(*embedded, udns, depth + 1);
}

}  // namespace

void SSDPDiscoveryProvider::getLocationDataForKeyAndType(const std::string& location, const std::string& uuid,
                                                         const std::string& type) {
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
    if (auto it = helloDevices_.find(uuid); it != helloDevices_.end()) pending = it->second;
  }
  // The load ends on a global queue, which puts the reading on the load queue; a stop
  // cancels readings that have not started and so must know whose they are. A fetch given
  // up meanwhile ends here, unread.
  foundation::url_loading::send_async(
      std::move(request), dispatch::global_queue(),
      [provider, uuid, type, pending](foundation::HTTPURLResponsePtr response, foundation::DataPtr data,
                                      foundation::ErrorPtr) {
        {
          std::lock_guard lock(provider->helloDevicesMutex_);
          if (provider->abandoned_.erase(pending) > 0) return;
          provider->queuedCompletions_.insert(pending);
        }
        provider->locationLoadQueue_->add([provider, uuid, type, pending, response, data] {
          provider->handleLocationResponse(uuid, type, pending, response, data);
          // Until here the entry is not given up for another answer: its reading is under way.
          std::lock_guard lock(provider->helloDevicesMutex_);
          provider->queuedCompletions_.erase(pending);
        });
      });
}

void SSDPDiscoveryProvider::handleLocationResponse(const std::string& uuid, const std::string& type,
                                                   const ServiceDescriptionPtr& pending,
                                                   const foundation::HTTPURLResponsePtr& response,
                                                   const foundation::DataPtr& data) {
  std::string body = data ? std::string(reinterpret_cast<const char*>(data->data()), data->size()) : std::string();
  const auto document = data ? foundation::xml_to_dictionary(body) : std::nullopt;
  const json* root = document ? rootDevice(*document) : nullptr;
  const json* device = deviceContainingServicesWithFilter(root, type);

  ServiceDescriptionPtr description;
  if (device) {
    std::lock_guard lock(helloDevicesMutex_);
    if (auto it = helloDevices_.find(uuid); it != helloDevices_.end() && it->second == pending) description = pending;
  }
  bool confirmed = false;
  if (description) {
    description->setType(type);
    describe(*description, *device, std::move(body), response);
    // Checked and taken in one step: of answers described side by side, only one may pass as
    // the first service of its device.
    std::lock_guard lock(foundServicesMutex_);
    confirmed = descriptionConfirms(uuid, type, description->address().value_or(""), *root);
    if (confirmed) {
      foundServices_[uuid] = description;
      rootUDNs_[uuid] = element_text(*root, "UDN").value_or("");
    }
  }
  if (description && !confirmed) {
    noteDropped("answers naming a service that its device's description does not confirm",
                uuid + " from " + description->address().value_or(""));
    rememberRefusal(description->address().value_or(""), uuid);
    description = nullptr;
  }
  if (description) notifyDelegateOfNewService(description);

  std::lock_guard lock(helloDevicesMutex_);
  if (auto it = helloDevices_.find(uuid); it != helloDevices_.end() && it->second == pending) helloDevices_.erase(it);
}

bool SSDPDiscoveryProvider::descriptionConfirms(const std::string& uuid, const std::string& type,
                                                const std::string& address, const json& root) const {
  std::vector<std::string> udns;
  collect_udns(root, udns);
  for (const auto& udn : udns) {
    if (udn == "uuid:" + uuid || udn == uuid) return true;
  }
  const std::string rootUDN = element_text(root, "UDN").value_or("");
  for (const auto& [known, knownDescription] : foundServices_) {
    if (known == uuid || knownDescription->address() != address || knownDescription->type() != type) continue;
    const auto udn = rootUDNs_.find(known);
    if (udn != rootUDNs_.end() && udn->second == rootUDN) return false;
  }
  return true;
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
