// UPnP device descriptions from anyone on the network: read into a service description and
// named, with a filter that asks for a service so that embedded devices are searched too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/ssdp_discovery_provider.h"
#include "platform/foundation/xml_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pavonar::discovery::SSDPDiscoveryProvider;
  std::string body(reinterpret_cast<const char*>(data), size);
  const auto document = pavonar::foundation::xml_to_dictionary(body);
  if (!document) return 0;
  static const nlohmann::ordered_json kRequired = {"urn:dial-multiscreen-org:service:dial:1"};
  const auto* root = SSDPDiscoveryProvider::rootDevice(*document);
  for (const nlohmann::ordered_json* required : {static_cast<const nlohmann::ordered_json*>(nullptr), &kRequired}) {
    if (const auto* device = SSDPDiscoveryProvider::deviceContainingRequiredServices(root, required)) {
      auto response = std::make_shared<pavonar::foundation::HTTPURLResponse>();
      response->url = "http://10.0.0.9:8008/dd.xml";
      response->all_header_fields = {{"Application-URL", "http://10.0.0.9:8008/apps"}};
      pavonar::discovery::ServiceDescription description;
      SSDPDiscoveryProvider::describe(description, *device, body, response);
    }
  }
  return 0;
}
