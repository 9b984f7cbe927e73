#include "discovery/device_store_file.h"

#include <cmath>
#include <limits>

#include "discovery/json_members.h"

namespace pavonar::discovery {
namespace {

// A store file nests five levels (document, devices, record, services, service record) plus
// what a service's description holds; anything far deeper is not a store file, and reading,
// copying or printing it would only risk the stack.
constexpr int kMaxNesting = 64;

bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

int32_t version_of(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) {
    const auto wide = value.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX))
                                                 : value.get<int64_t>();
    if (wide >= std::numeric_limits<int32_t>::min() && wide <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(wide);
    return 0;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && number > std::numeric_limits<int32_t>::min() - 1.0 &&
        number < std::numeric_limits<int32_t>::max() + 1.0)
      return static_cast<int32_t>(number);
  }
  return 0;
}

}  // namespace

std::optional<DeviceStoreContents> read_device_store_text(std::string_view text) {
  if (nests_too_deep(text)) return std::nullopt;
  // Read into a sorted map: the ordered form looks every new member up one by one, which
  // makes a large file take quadratic time. The order of a file's members means nothing.
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  DeviceStoreContents contents;
  if (const auto it = document.find("devices"); it != document.end() && it->is_object()) {
    // The identifiers are unique already, so records are appended without a look-up.
    auto& devices = contents.devices.get_ref<nlohmann::ordered_json::object_t&>();
    auto& list = static_cast<nlohmann::ordered_json::object_t::Container&>(devices);
    for (auto& [id, record] : it->get_ref<nlohmann::json::object_t&>()) {
      if (record.is_object()) list.emplace_back(id, nlohmann::ordered_json(std::move(record)));
    }
  }
  nlohmann::ordered_json head = nlohmann::ordered_json::object();
  for (const char* key : {"version", "created", "updated"}) {
    if (const auto it = document.find(key); it != document.end()) head[key] = nlohmann::ordered_json(*it);
  }
  if (const auto it = head.find("version"); it != head.end()) contents.version = version_of(*it);
  if (const auto value = number_member(head, "created")) contents.created = *value;
  if (const auto value = number_member(head, "updated")) contents.updated = *value;
  return contents;
}

std::string device_store_text(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pavonar::discovery
