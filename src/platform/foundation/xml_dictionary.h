#pragma once
// Dictionaries made from XML: each element becomes an object keyed by its child elements'
// names as written (namespace prefixes kept) and by its attributes; an element that occurs
// more than once under one parent becomes a list in document order; the element's text,
// trimmed of surrounding white space, is stored under "text" when not empty.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pavonar::foundation {

// The root element under its name, e.g. {"apps": {"app": [...]}}. Text that is not
// well-formed XML (empty text included) gives nullopt, and nothing is reported. Entity
// declarations, external entities, nesting deeper than kMaximumXMLDepth and elements with
// more than kMaximumXMLChildren child elements or kMaximumXMLAttributes attributes are
// refused the same way. The cost grows linearly with the text, however many names it has.
std::optional<nlohmann::ordered_json> xml_to_dictionary(std::string_view xml);

inline constexpr int kMaximumXMLDepth = 256;
inline constexpr int kMaximumXMLChildren = 10000;
inline constexpr int kMaximumXMLAttributes = 10000;

}  // namespace pavonar::foundation
