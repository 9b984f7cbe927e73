#pragma once
// Which machine a URL text sends a request to, read the way the URL loader reads it.

#include <optional>
#include <string>
#include <string_view>

namespace pavonar::foundation {

// The host of an absolute http or https URL as the loader connects to it: lower case, IPv4
// numbers in any form written as dotted decimal ("0x7f.1" is "127.0.0.1"), IPv6 in brackets;
// none when the text is no such URL.
std::optional<std::string> url_host(std::string_view url);

// Whether an http(s) URL goes to exactly this IPv4 address: its host must be that address
// as a number, never a name that might resolve to it. An address that is not IPv4 text
// matches nothing.
bool url_is_at_address(std::string_view url, std::string_view ipv4_address);

}  // namespace pavonar::foundation
