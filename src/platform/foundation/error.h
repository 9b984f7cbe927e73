#pragma once
// Error objects: a domain, an integer code and user information (localized description,
// failure reason, underlying error).

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pavonar::foundation {

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

class Error {
 public:
  Error(std::string domain, long code, nlohmann::ordered_json user_info = nlohmann::ordered_json::object(),
        ErrorPtr underlying = nullptr);

  static ErrorPtr make(std::string domain, long code,
                       nlohmann::ordered_json user_info = nlohmann::ordered_json::object(),
                       ErrorPtr underlying = nullptr);

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  // Text values only; other keys of the user info are the creator's business.
  const nlohmann::ordered_json& user_info() const { return user_info_; }
  const ErrorPtr& underlying_error() const { return underlying_; }

  // The description under kLocalizedDescriptionKey, else a generic text with domain and code.
  std::string localized_description() const;
  std::optional<std::string> localized_failure_reason() const;

 private:
  std::string domain_;
  long code_;
  nlohmann::ordered_json user_info_;
  ErrorPtr underlying_;
};

}  // namespace pavonar::foundation
