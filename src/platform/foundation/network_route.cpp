#include "platform/foundation/network_route.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pavonar::foundation {
namespace {

bool usable_address(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) return true;
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return !IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

}  // namespace

bool has_network_route(const ifaddrs* interfaces) {
  for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    unsigned flags = entry->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    if (usable_address(entry->ifa_addr)) return true;
  }
  return false;
}

bool has_network_route() {
  ifaddrs* interfaces = nullptr;
  // Not knowing is no proof of being offline: keep the more specific error then.
  if (getifaddrs(&interfaces) != 0) return true;
  bool result = has_network_route(interfaces);
  freeifaddrs(interfaces);
  return result;
}

}  // namespace pavonar::foundation
