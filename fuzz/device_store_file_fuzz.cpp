// The device store's file (anyone with access to the Documents folder can change it): read,
// revive the devices and configurations it lists, and write it back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/connectable_device.h"
#include "discovery/device_store_file.h"
#include "discovery/service_config.h"

using namespace pavonar::discovery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto contents = read_device_store_text(text);
  if (!contents) return 0;
  for (const auto& [id, record] : contents->devices.items()) {
    if (!record.is_object()) __builtin_trap();
    ConnectableDevice::initWithJSONObject(record);
    const auto services = record.find("services");
    if (services == record.end() || !services->is_object()) continue;
    for (const auto& [uuid, service] : services->items()) {
      if (service.is_object() && service.contains("config")) ServiceConfig::serviceConfigWithJSONObject(service["config"]);
    }
  }
  // What was read is written back and reads the same.
  nlohmann::ordered_json document{{"version", contents->version},
                                  {"created", contents->created},
                                  {"updated", contents->updated},
                                  {"devices", contents->devices}};
  const auto again = read_device_store_text(device_store_text(document));
  if (!again || again->version != contents->version || again->devices.size() != contents->devices.size())
    __builtin_trap();
  return 0;
}
