/*
 * Each look-up checks first that it was given an object and then that the member has the wanted
 * kind.
 */
#pragma once
// Reading members of the stored JSON forms: a member of the wrong kind counts as absent.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pavonar::discovery {

inline std::optional<std::string> text_member(const nlohmann::ordered_json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::optional<double> number_member(const nlohmann::ordered_json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  // Integers pass as well as fractions: a stored 5 gives 5.0, while the text "5" gives none.
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

inline bool bool_member(const nlohmann::ordered_json& object, const char* name) {
  if (!object.is_object()) return false;
  const auto it = object.find(name);
  // Absent and false look alike to the caller, and the number 1 also gives false.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace pavonar::discovery
