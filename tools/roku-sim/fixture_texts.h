#pragma once
// Answers recorded from real devices, built into the program from fixtures/.

#include <string_view>

namespace pavonar::rokusim {

extern const std::string_view kDescriptionXml;  // GET / of a Roku TV
extern const std::string_view kDeviceInfoXml;   // GET /query/device-info of a Roku 3

}  // namespace pavonar::rokusim
