#pragma once
// DLNA tests: a DLNA service for a renderer at a given base URL, built from a service list
// as discovery reads it from the device description.

#include <memory>
#include <string>

#include "discovery/service_config.h"
#include "services/dlna_service.h"
#include "support/test_support.h"

namespace pavonar::services::test {

inline nlohmann::ordered_json service_entry(const std::string& type, const std::string& id, const std::string& control,
                                            const std::string& event) {
  return {{"serviceType", {{"text", type}}},
          {"serviceId", {{"text", id}}},
          {"controlURL", {{"text", control}}},
          {"eventSubURL", {{"text", event}}}};
}

// The usual renderer's three services under /upnp/control/... and /upnp/event/...
inline nlohmann::ordered_json usual_service_list() {
  return nlohmann::ordered_json::array({
      service_entry(dlna::kAVTransportType, "urn:upnp-org:serviceId:AVTransport", "/upnp/control/rendertransport1",
                    "/upnp/event/rendertransport1"),
      service_entry("urn:schemas-upnp-org:service:ConnectionManager:1", "urn:upnp-org:serviceId:ConnectionManager",
                    "/upnp/control/renderconnmgr1", "/upnp/event/renderconnmgr1"),
      service_entry(dlna::kRenderingControlType, "urn:upnp-org:serviceId:RenderingControl",
                    "/upnp/control/rendercontrol1", "/upnp/event/rendercontrol1"),
  });
}

// A DLNA service whose description came from `descriptionURL` with this service list.
inline std::shared_ptr<DLNAService> dlna_service_for(const std::string& descriptionURL,
                                                     nlohmann::ordered_json serviceList = usual_service_list()) {
  auto description = ServiceDescription::descriptionWithAddress(std::string("127.0.0.1"), std::string("uuid:renderer"));
  description->setServiceId(std::string("DLNA"));
  description->setCommandURL(descriptionURL);
  description->setLocationXML(std::string("<root/>"));
  description->setServiceList(std::move(serviceList));
  auto service = std::static_pointer_cast<DLNAService>(DeviceService::deviceServiceWithClass(
      DLNAService::serviceClass(), ServiceConfig::initWithServiceDescription(*description)));
  pavonar::test::run_on_main([&] { service->setServiceDescription(description); });
  return service;
}

}  // namespace pavonar::services::test
