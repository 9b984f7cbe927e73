#include "services/dlna_event.h"

#include "discovery/tellmark_util.h"
#include "platform/foundation/xml_dictionary.h"
#include "services/dlna_soap.h"

namespace pavonar::services::dlna {

std::optional<nlohmann::ordered_json> read_last_change(std::string_view body) {
  const auto document = foundation::xml_to_dictionary(body);
  if (!document) return std::nullopt;
  const auto set = document->find("e:propertyset");
  if (set == document->end() || !set->is_object()) return std::nullopt;
  const auto property = set->find("e:property");
  // A list means more than one property.
  if (property == set->end() || !property->is_object()) return std::nullopt;
  const auto text = child_text(*property, "LastChange");
  if (!text) return std::nullopt;
  if (auto decoded = foundation::xml_to_dictionary(discovery::TellmarkUtil::entityDecode(*text))) return decoded;
  return foundation::xml_to_dictionary(*text);
}

}  // namespace pavonar::services::dlna
