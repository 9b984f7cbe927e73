#pragma once
// The machine's interface addresses under the interface names the system's rules look for:
// the interface of the default IPv4 route is "en0", the other up, non-loopback interfaces
// follow as "en1", "en2", ... in index order, loopback is "lo0". PAVONAR_INTERFACE=<linux
// name> makes that interface "en0".

#include <optional>
#include <string>
#include <vector>

namespace pavonar::net {

enum class AddressFamily { ipv4, ipv6 };

struct InterfaceAddress {
  std::string name;         // the role name ("en0", "lo0", ...)
  std::string system_name;  // the Linux name ("wlp2s0", "lo", ...)
  bool up = false;
  AddressFamily family = AddressFamily::ipv4;
  std::string address;      // standard text form
};

// Why PAVONAR_INTERFACE cannot be followed (it names no interface of this machine), or none
// when it is unset or names one.
std::optional<std::string> chosen_interface_problem();

// Every IPv4 and IPv6 address of every interface, in the system's order; empty when the
// list cannot be read.
std::vector<InterfaceAddress> interface_addresses();

// Role names for Linux interfaces (exposed for tests): `default_route` is the interface of
// the default IPv4 route (may be empty), `chosen` the PAVONAR_INTERFACE value (may be empty),
// `interfaces` the up, non-loopback interfaces in index order.
struct InterfaceRoles {
  std::string name_for(const std::string& system_name, bool loopback) const;
  std::vector<std::string> ordered;  // system names; position i is "en<i>"
};
InterfaceRoles assign_interface_roles(const std::vector<std::string>& interfaces, const std::string& default_route,
                                      const std::string& chosen);

}  // namespace pavonar::net
