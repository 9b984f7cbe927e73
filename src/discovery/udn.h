#pragma once
// A device's UDN as USNs and descriptions write it: with or without "uuid:" in front.

#include <string>
#include <string_view>

namespace pavonar::discovery {

// The UDN without one leading "uuid:" (in any case), so that "uuid:X" and "X" name one device.
std::string normalised_udn(std::string_view udn);

}  // namespace pavonar::discovery
