// Event messages from a renderer (or anyone who can reach the receiver): the LastChange
// reader, then the readings the subscriptions make of its document, and the SOAP answer
// readings over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/xml_dictionary.h"
#include "services/dlna_event.h"
#include "services/dlna_service.h"
#include "services/dlna_soap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pavonar::services;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (const auto event = dlna::read_last_change(body)) {
    (void)DLNAService::valueForVolumeKey("Volume", "Master", *event);
    (void)DLNAService::valueForVolumeKey("Mute", "Master", *event);
  }
  if (const auto reply = pavonar::foundation::xml_to_dictionary(body)) {
    (void)dlna::fault_description(*reply);
    (void)dlna::response_element(*reply, "GetPositionInfoResponse");
  }
  (void)dlna::metadata_dictionary(body, "192.168.1.30:49152");
  (void)dlna::time_for_string(body);
  (void)dlna::xml_escape(body);
  return 0;
}
