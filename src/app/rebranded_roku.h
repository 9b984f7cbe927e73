#pragma once
// Rebranded Roku devices that cannot run channels, recognised by their names.

#include <string>

namespace pavonar::app {

// True when the lower-cased names match one of the rules: model "now tv", name containing
// "now tv", model "tvolution", model or name containing "telstra", model "sky", name
// containing "sky ticket".
bool isRebrandedRoku(const std::string& modelName, const std::string& friendlyName);

}  // namespace pavonar::app
