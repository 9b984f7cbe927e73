#include "services/ecp_key.h"

#include <array>

namespace pavonar::services {

std::optional<std::string_view> ecp_key_name(uint64_t code) {
  static constexpr std::array<std::string_view, 18> kNames = {
      "Home", "Rev",  "Fwd",           "Play", "Select",    "Left",   "Right", "Down",    "Up",
      "Back", "InstantReplay", "Info", "Backspace", "Search", "Enter", "Lit_", "PowerOn", "PowerOff",
  };
  if (code >= kNames.size()) return std::nullopt;
  return kNames[code];
}

}  // namespace pavonar::services
