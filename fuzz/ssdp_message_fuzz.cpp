// SSDP datagrams from anyone on the network: the HTTP message reader, then the answer
// handling's own reading of the fields (the USN's UUID).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/ssdp_discovery_provider.h"
#include "platform/net/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto message = pavonar::net::read_http_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  for (const char* name : {"ST", "NT", "NTS", "LOCATION", "Cache-Control"}) (void)message->header(name);
  if (const auto usn = message->header("USN")) (void)pavonar::discovery::SSDPDiscoveryProvider::uuidFromUSN(*usn);
  return 0;
}
