#pragma once
// Error objects: a domain, an integer code and user information (localized description,
// failure reason, underlying error, and objects such as a response).

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pavonar::foundation {

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

// User-info entries that are not JSON values (responses, other errors), by key.
using UserInfoObjects = std::map<std::string, std::any, std::less<>>;

class Error {
 public:
  Error(std::string domain, long code, nlohmann::ordered_json user_info = nlohmann::ordered_json::object(),
        ErrorPtr underlying = nullptr, UserInfoObjects objects = {});

  static ErrorPtr make(std::string domain, long code,
                       nlohmann::ordered_json user_info = nlohmann::ordered_json::object(),
                       ErrorPtr underlying = nullptr, UserInfoObjects objects = {});

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  // Text values only; other keys of the user info are the creator's business.
  const nlohmann::ordered_json& user_info() const { return user_info_; }
  const ErrorPtr& underlying_error() const { return underlying_; }

  // The object entry under `key`, or null when there is none. The underlying error is also
  // an object entry, under kUnderlyingErrorKey (an ErrorPtr).
  const std::any* object_for(std::string_view key) const;
  // The object entry under `key` when it holds a T.
  template <typename T>
  std::optional<T> object_as(std::string_view key) const {
    const std::any* object = object_for(key);
    if (!object) return std::nullopt;
    if (const T* value = std::any_cast<T>(object)) return *value;
    return std::nullopt;
  }

  // The description under kLocalizedDescriptionKey, else a generic text with domain and code.
  std::string localized_description() const;
  std::optional<std::string> localized_failure_reason() const;

 private:
  std::string domain_;
  long code_;
  nlohmann::ordered_json user_info_;
  ErrorPtr underlying_;
  UserInfoObjects objects_;
};

}  // namespace pavonar::foundation
