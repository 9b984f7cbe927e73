#pragma once
// The Roku chosen in the shared settings, checked before a broadcast uses it: the address is
// what the receiver channel is launched on and the one peer the server lets in, so anything
// but an IPv4 address would launch nothing or shut the Roku out.

#include <optional>
#include <string>

#include "platform/foundation/user_defaults.h"

namespace pavonar::common {

// Why "roku.deviceID" cannot be used (a text for the user), or none when it holds an IPv4
// address or is absent (no Roku chosen).
std::optional<std::string> chosen_roku_problem(const foundation::UserDefaults& suite);

}  // namespace pavonar::common
