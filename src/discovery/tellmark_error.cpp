/*
 * Turns a numeric code and optional details into an error of the device layer. The code picks a
 * fixed English text, and that text goes under the localized-description key of a small JSON
 * object handed to the error as its info.
 */
#include "discovery/tellmark_error.h"

#include <nlohmann/json.hpp>

namespace pavonar::discovery {
namespace {

// "%@" filled with the details; an absent value prints as "(null)".
std::string with_details(const char* prefix, const std::optional<std::string>& details) {
  return std::string(prefix) + (details ? *details : std::string("(null)"));
}

std::string message_for(int32_t code, const std::optional<std::string>& details) {
  switch (code) {
    case TellmarkErrorApi:
      return with_details("API error: ", details);
    case TellmarkErrorCertificate:
      return "Invalid server certificate";
    case TellmarkErrorSocket:
      return with_details("Web Socket Error: ", details);
    case TellmarkErrorNotSupported:
      return "This feature is not supported.";
    // Generic, argument and unlisted codes such as an HTTP status share this text. Absent details
    // leave the bare sentence here, not "(null)": 1101 with "x" gives "A generic error occured:
    // x".
    default:
      return details ? "A generic error occured: " + *details : "A generic error occured";
  }
}

}  // namespace

ErrorPtr TellmarkError::generateErrorWithCode(int32_t code, std::optional<std::string> details) {
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info[foundation::kLocalizedDescriptionKey] = message_for(code, details);
  return foundation::Error::make(kTellmarkErrorDomain, code, std::move(info));
}

}  // namespace pavonar::discovery
