#include "platform/foundation/error.h"

#include "platform/log/log.h"

namespace pavonar::foundation {

Error::Error(std::string domain, long code, nlohmann::ordered_json user_info, ErrorPtr underlying)
    : domain_(std::move(domain)),
      code_(code),
      user_info_(user_info.is_object() ? std::move(user_info) : nlohmann::ordered_json::object()),
      underlying_(std::move(underlying)) {}

ErrorPtr Error::make(std::string domain, long code, nlohmann::ordered_json user_info,
                     ErrorPtr underlying) {
  return std::make_shared<const Error>(std::move(domain), code, std::move(user_info),
                                       std::move(underlying));
}

std::string Error::localized_description() const {
  auto it = user_info_.find(kLocalizedDescriptionKey);
  if (it != user_info_.end() && it->is_string()) return it->get<std::string>();
  return log::format("The operation couldn\u2019t be completed. (%s error %ld.)", domain_.c_str(),
                     code_);
}

std::optional<std::string> Error::localized_failure_reason() const {
  auto it = user_info_.find(kLocalizedFailureReasonErrorKey);
  if (it != user_info_.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace pavonar::foundation
