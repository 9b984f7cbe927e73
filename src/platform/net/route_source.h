#pragma once
// Which of this machine's addresses a peer can reach us at: the address of the interface
// that the route to the peer goes through. Asking sends nothing.

#include <optional>
#include <string>

namespace pavonar::net {

// This machine's IPv4 address (dotted) on the way to `peer` (a dotted IPv4 address); none
// when `peer` is no such address or there is no route to it.
std::optional<std::string> source_address_toward(const std::string& peer);

}  // namespace pavonar::net
