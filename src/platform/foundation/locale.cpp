#include "platform/foundation/locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace pavonar::foundation {

std::optional<std::string> region_code_of(const std::string& locale_name) {
  // language[_territory][.codeset][@modifier]
  std::string name = locale_name.substr(0, locale_name.find_first_of(".@"));
  auto underscore = name.find('_');
  if (underscore == std::string::npos) return std::nullopt;
  std::string region = name.substr(underscore + 1);
  auto all = [&region](int (*pred)(int)) {
    return std::all_of(region.begin(), region.end(),
                       [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
  };
  // Two letters (ISO 3166) or three digits (UN M.49, as in "es_419").
  if (region.size() == 2 && all(std::isalpha)) {
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return region;
  }
  if (region.size() == 3 && all(std::isdigit)) return region;
  return std::nullopt;
}

std::optional<std::string> current_region_code() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return region_code_of(value);
  }
  return std::nullopt;
}

}  // namespace pavonar::foundation
