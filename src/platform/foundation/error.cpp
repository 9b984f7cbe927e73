/*
 * Builds shared, read-only error values: a domain and code, JSON details for the texts, and typed
 * objects beside them. The description falls back to a text made from domain and code, while the
 * failure reason may be absent.
 */
#include "platform/foundation/error.h"

#include "platform/log/log.h"

namespace pavonar::foundation {

// A user_info that is not an object, null included, becomes an empty object, so the lookups below
// can rely on its type.
Error::Error(std::string domain, long code, nlohmann::ordered_json user_info, ErrorPtr underlying,
             UserInfoObjects objects)
    : domain_(std::move(domain)),
      code_(code),
      user_info_(user_info.is_object() ? std::move(user_info) : nlohmann::ordered_json::object()),
      underlying_(std::move(underlying)),
      objects_(std::move(objects)) {
  // Tests the member, since the parameter has been moved from. The entry replaces one the caller
  // passed under the same key.
  if (underlying_) objects_[kUnderlyingErrorKey] = underlying_;
}

ErrorPtr Error::make(std::string domain, long code, nlohmann::ordered_json user_info,
                     ErrorPtr underlying, UserInfoObjects objects) {
  return std::make_shared<const Error>(std::move(domain), code, std::move(user_info),
                                       std::move(underlying), std::move(objects));
}

// The pointer leads into this error's own map, so it is valid only while the error lives.
const std::any* Error::object_for(std::string_view key) const {
  auto it = objects_.find(key);
  return it == objects_.end() ? nullptr : &it->second;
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
