#pragma once
// Letter case of UTF-8 texts, by Unicode's rules (not only ASCII), independent of locale.

#include <string>
#include <string_view>

namespace pavonar::foundation {

// Invalid UTF-8 sequences become U+FFFD.
std::string lowercased(std::string_view utf8);

}  // namespace pavonar::foundation
