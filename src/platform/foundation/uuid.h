#pragma once
// GUID values.

#include <string>

namespace pavonar::foundation {

// A new random (version 4) UUID in canonical upper-case form,
// e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string make_uuid_string();

}  // namespace pavonar::foundation
