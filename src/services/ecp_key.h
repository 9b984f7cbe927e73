#pragma once
// The Roku remote's keys by the code that sendKeyCode takes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pavonar::services {

enum EcpKey : uint64_t {
  EcpKeyHome = 0,
  EcpKeyRev = 1,
  EcpKeyFwd = 2,
  EcpKeyPlay = 3,
  EcpKeySelect = 4,
  EcpKeyLeft = 5,
  EcpKeyRight = 6,
  EcpKeyDown = 7,
  EcpKeyUp = 8,
  EcpKeyBack = 9,
  EcpKeyInstantReplay = 10,
  EcpKeyInfo = 11,
  EcpKeyBackspace = 12,
  EcpKeySearch = 13,
  EcpKeyEnter = 14,
  EcpKeyLiteral = 15,  // prefix of a literal character
  EcpKeyPowerOn = 16,
  EcpKeyPowerOff = 17,
};

// The key's name as ECP spells it; none for codes past the table.
std::optional<std::string_view> ecp_key_name(uint64_t code);

}  // namespace pavonar::services
