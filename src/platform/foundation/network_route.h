#pragma once
// Whether this machine has any way onto a network: the URL layer reports "not connected"
// (-1009) only when it has none, never for a host that merely cannot be reached.

struct ifaddrs;

namespace pavonar::foundation {

// True when some interface other than loopback is up and running with an IPv4 address or a
// routable (not link-local) IPv6 address.
bool has_network_route(const ifaddrs* interfaces);

// The same for the interfaces of this machine now; true when they cannot be listed.
bool has_network_route();

}  // namespace pavonar::foundation
