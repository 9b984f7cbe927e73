#include "common/chosen_roku.h"

#include <arpa/inet.h>

#include "common/shared_settings.h"
#include "platform/log/log.h"

namespace pavonar::common {

std::optional<std::string> chosen_roku_problem(const foundation::UserDefaults& suite) {
  const auto value = suite.object_for_key(kDeviceID);
  if (!value || value->is_null()) return std::nullopt;
  const std::string wanted = "it must be the Roku's IPv4 address as text, such as \"192.168.1.20\"";
  if (!value->is_string())
    return log::format("%s holds %s; %s", kDeviceID, log::outside(value->dump()).c_str(), wanted.c_str());
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return log::format("%s is empty; %s", kDeviceID, wanted.c_str());
  in_addr address{};
  // inet_pton takes only the four dotted decimal numbers: no host name, URL, port or IPv6.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1)
    return log::format("%s holds \"%s\"; %s", kDeviceID, log::outside(text).c_str(), wanted.c_str());
  return std::nullopt;
}

}  // namespace pavonar::common
