/*
 * Tests keys one by one, the suffix search being a predicate handed to the general one. The result
 * points into the caller's dictionary, so adding or removing entries may invalidate it.
 */
#include "discovery/key_predicate_search.h"

namespace pavonar::discovery {

const nlohmann::ordered_json* objectForKeyWithPredicate(const nlohmann::ordered_json& dictionary,
                                                        const KeyPredicate& predicate) {
  if (!predicate || !dictionary.is_object()) return nullptr;
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
    if (predicate(it.key())) return &it.value();
  }
  return nullptr;
}

const nlohmann::ordered_json* objectForKeyEndingWithString(const nlohmann::ordered_json& dictionary,
                                                           std::string_view suffix) {
  return objectForKeyWithPredicate(dictionary, [suffix](const std::string& key) {
    // The size test keeps the subtraction from wrapping; for "av:title" and ":title" the
    // comparison starts at 2.
    return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

}  // namespace pavonar::discovery
