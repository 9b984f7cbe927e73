#include "common/own_address.h"

namespace pavonar::common {
namespace {

std::optional<std::string> value_of(const AddressMap& addresses, const std::string& key) {
  const auto it = addresses.find(key);
  if (it == addresses.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<AddressMap> addresses_from(const std::vector<net::InterfaceAddress>& entries) {
  AddressMap addresses;
  for (const auto& entry : entries) {
    if (!entry.up || entry.address.empty()) continue;
    const char* family = entry.family == net::AddressFamily::ipv4 ? "ipv4" : "ipv6";
    addresses[entry.name + "/" + family] = entry.address;
  }
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

std::optional<AddressMap> getIPAddresses() { return addresses_from(net::interface_addresses()); }

std::string address_from(const std::optional<AddressMap>& addresses) {
  if (!addresses) return "0.0.0.0";
  std::optional<std::string> wifi;
  for (const char* key : {"en0/ipv4", "en1/ipv4", "en2/ipv4"}) {
    const auto value = value_of(*addresses, key);
    if (value && value->rfind("169.254.", 0) != 0) {
      wifi = value;
      break;
    }
  }
  const auto hotspot = value_of(*addresses, "bridge100/ipv4");
  const auto cellular = value_of(*addresses, "pdp_ip0/ipv4");
  if (hotspot) return cellular ? *cellular : *hotspot;
  return wifi ? *wifi : "0.0.0.0";
}

std::string getIPAddress() { return address_from(getIPAddresses()); }

}  // namespace pavonar::common
