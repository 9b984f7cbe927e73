#pragma once
// Opening web addresses and other apps' URL schemes through the running application; without
// one (or with an empty address) nothing opens.

#include <string>

namespace pavonar::app {

bool can_open_url(const std::string& url);
void open_url(const std::string& url);

}  // namespace pavonar::app
