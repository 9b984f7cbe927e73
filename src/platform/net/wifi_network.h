#pragma once
// The name (SSID) of the Wi-Fi network an interface is joined to, by its role name ("en0",
// see interface_addresses.h); none when the interface is not wireless, not joined, or the
// name cannot be read. Read through the kernel's wireless-extensions interface. Also whether
// an interface is wireless or a cable at all.

#include <functional>
#include <optional>
#include <string>

namespace pavonar::net {

std::optional<std::string> wifi_network_name(const std::string& role_name);

// Replaces where names come from (tests); nullptr restores the kernel.
using WifiNameSource = std::function<std::optional<std::string>(const std::string& role_name)>;
void set_wifi_name_source(WifiNameSource source);

// How an interface reaches its network: by radio (Wi-Fi), by cable (Ethernet), or otherwise
// (a tunnel, a modem, or no such interface).
enum class LinkKind { wireless, cable, other };
LinkKind link_kind(const std::string& role_name);

// Replaces where link kinds come from (tests); nullptr restores the kernel.
using LinkKindSource = std::function<LinkKind(const std::string& role_name)>;
void set_link_kind_source(LinkKindSource source);

}  // namespace pavonar::net
