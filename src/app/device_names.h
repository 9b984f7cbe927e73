#pragma once
// Display names of the phone models, by the machine identifier that uname reports.

#include <optional>
#include <string>
#include <vector>

namespace pavonar::app {

struct DeviceNameRow {
  std::vector<const char*> identifiers;
  const char* name;
};

// The rows in the order they are searched.
const std::vector<DeviceNameRow>& device_name_table();

// The name of the first row that holds `machine` (exact match), or none.
std::optional<std::string> device_name_for_machine(const std::string& machine);

}  // namespace pavonar::app
