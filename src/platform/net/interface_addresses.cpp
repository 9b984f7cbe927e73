#include "platform/net/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/log/log.h"

namespace pavonar::net {
namespace {

// The interface of the first default IPv4 route in /proc/net/route; empty when none.
std::string default_route_interface() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (destination == "00000000" && mask == "00000000") return iface;
  }
  return {};
}

}  // namespace

std::string InterfaceRoles::name_for(const std::string& system_name, bool loopback) const {
  if (loopback) return "lo0";
  const auto it = std::find(ordered.begin(), ordered.end(), system_name);
  if (it == ordered.end()) return system_name;
  return "en" + std::to_string(it - ordered.begin());
}

InterfaceRoles assign_interface_roles(const std::vector<std::string>& interfaces, const std::string& default_route,
                                      const std::string& chosen) {
  InterfaceRoles roles;
  const std::string first = !chosen.empty() ? chosen : default_route;
  if (!first.empty() && std::find(interfaces.begin(), interfaces.end(), first) != interfaces.end()) {
    roles.ordered.push_back(first);
  }
  for (const auto& name : interfaces) {
    if (name != first) roles.ordered.push_back(name);
  }
  return roles;
}

std::optional<std::string> chosen_interface_problem() {
  const char* chosen = std::getenv("PAVONAR_INTERFACE");
  if (chosen == nullptr || *chosen == '\0' || if_nametoindex(chosen) != 0) return std::nullopt;
  std::string known;
  if (struct if_nameindex* names = if_nameindex()) {
    for (auto* entry = names; entry->if_index != 0 && entry->if_name != nullptr; ++entry)
      known += std::string(known.empty() ? "" : ", ") + entry->if_name;
    if_freenameindex(names);
  }
  return "PAVONAR_INTERFACE names \"" + log::outside(chosen) + "\", but this machine has no such interface" +
         (known.empty() ? std::string() : " (it has " + known + ")");
}

std::vector<InterfaceAddress> interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

  // Up, non-loopback interfaces in index order get the roles en0, en1, ...
  std::map<unsigned, std::string> by_index;
  for (auto* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK)) {
      by_index.emplace(if_nametoindex(entry->ifa_name), entry->ifa_name);
    }
  }
  std::vector<std::string> interfaces;
  for (const auto& [index, name] : by_index) interfaces.push_back(name);
  const char* chosen = std::getenv("PAVONAR_INTERFACE");
  const auto roles = assign_interface_roles(interfaces, default_route_interface(), chosen ? chosen : "");

  std::vector<InterfaceAddress> out;
  for (auto* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr)
                                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
    if (inet_ntop(family, raw, text, sizeof text) == nullptr) continue;
    InterfaceAddress address;
    address.system_name = entry->ifa_name;
    address.name = roles.name_for(entry->ifa_name, (entry->ifa_flags & IFF_LOOPBACK) != 0);
    address.up = (entry->ifa_flags & IFF_UP) != 0;
    address.family = family == AF_INET ? AddressFamily::ipv4 : AddressFamily::ipv6;
    address.address = text;
    out.push_back(std::move(address));
  }
  return out;
}

}  // namespace pavonar::net
