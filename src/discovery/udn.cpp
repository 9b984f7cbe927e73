/*
 * Strips one leading "uuid:" in any case from a device identifier, so "UUID:Ab" gives "Ab"; the
 * rest keeps its case, and other texts return unchanged.
 */
#include "discovery/udn.h"

#include <algorithm>
#include <cctype>

namespace pavonar::discovery {

std::string normalised_udn(std::string_view udn) {
  constexpr std::string_view kPrefix = "uuid:";
  if (udn.size() >= kPrefix.size() &&
      std::equal(kPrefix.begin(), kPrefix.end(), udn.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    udn.remove_prefix(kPrefix.size());
  }
  return std::string(udn);
}

}  // namespace pavonar::discovery
