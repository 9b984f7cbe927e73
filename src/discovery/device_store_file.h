#pragma once
// The text of the device store file: one JSON object with "version", "created", "updated"
// and "devices" (device identifier to device record).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pavonar::discovery {

struct DeviceStoreContents {
  // Device identifier to record; only records that are JSON objects are kept.
  nlohmann::ordered_json devices = nlohmann::ordered_json::object();
  int32_t version = 0;
  double created = 0;
  double updated = 0;
};

// A store file larger than this is not one this program wrote (a few devices with their
// descriptions take some KiB each); it is moved aside unread.
inline constexpr std::size_t kMaximumDeviceStoreFileSize = std::size_t{8} << 20;

// The contents of a store file's text, read in time linear in its size; none when the text
// is not a JSON object (or nests deeper than any store file does). Members of the wrong kind
// count as absent; the order of the devices is not kept.
std::optional<DeviceStoreContents> read_device_store_text(std::string_view text);

// The pretty-printed text of a store document; text that is not UTF-8 is written with
// replacement characters rather than failing the write.
std::string device_store_text(const nlohmann::ordered_json& document);

}  // namespace pavonar::discovery
