#pragma once
// The desktop's own IPv4 address on the local network: the address the receiver channel
// uses to reach the broadcast's server, and the one the app shows and checks. Both
// programs use this one rule.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/interface_addresses.h"

namespace pavonar::common {

using AddressMap = std::map<std::string, std::string>;

// "<interface>/ipv4" or "<interface>/ipv6" to the address, for the interfaces that are up;
// none when there is no such address. A later entry with the same key replaces an earlier.
std::optional<AddressMap> addresses_from(const std::vector<net::InterfaceAddress>& entries);
std::optional<AddressMap> getIPAddresses();

// The one address to use, never empty: Wi-Fi ("en0".."en2", skipping link-local), unless a
// hotspot bridge is up, where the cellular address wins; "0.0.0.0" when there is none.
std::string address_from(const std::optional<AddressMap>& addresses);
std::string getIPAddress();

}  // namespace pavonar::common
