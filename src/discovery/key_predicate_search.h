#pragma once
// Look-ups over the keys of a dictionary made from XML, to find namespaced element names.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pavonar::discovery {

using KeyPredicate = std::function<bool(const std::string& key)>;

// The value of the first key, in the dictionary's own order, that passes the predicate;
// null when none passes, the predicate is absent or the value is not a dictionary.
const nlohmann::ordered_json* objectForKeyWithPredicate(const nlohmann::ordered_json& dictionary,
                                                        const KeyPredicate& predicate);

// The value of the first key that ends with `suffix` (exact, case-sensitive).
const nlohmann::ordered_json* objectForKeyEndingWithString(const nlohmann::ordered_json& dictionary,
                                                           std::string_view suffix);

}  // namespace pavonar::discovery
