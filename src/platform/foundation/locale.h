#pragma once
// The user's region, taken from the POSIX locale settings of the environment.

#include <optional>
#include <string>

namespace pavonar::foundation {

// The region of the current locale ("de_CH.UTF-8" gives "CH"), looked up in LC_ALL, then
// LC_MESSAGES, then LANG (the first one set wins). None for "C", "POSIX", no locale, or a
// locale without a region ("en").
std::optional<std::string> current_region_code();

// The region part of one locale name, by the same rules.
std::optional<std::string> region_code_of(const std::string& locale_name);

}  // namespace pavonar::foundation
