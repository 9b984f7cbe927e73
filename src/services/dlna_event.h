#pragma once
// Reading a UPnP event message (GENA NOTIFY body): the LastChange document of its one
// property, as a dictionary whose root is Event.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pavonar::services::dlna {

// The LastChange document of e:propertyset / e:property / LastChange (names as written).
// The text is read once more after decoding its entities (renderers that escape it twice),
// else as it is. None when the body is not XML, holds more than one property or no
// LastChange, or the LastChange text is not XML.
std::optional<nlohmann::ordered_json> read_last_change(std::string_view body);

}  // namespace pavonar::services::dlna
