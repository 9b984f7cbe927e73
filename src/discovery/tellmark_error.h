#pragma once
// The one error factory of the device layer: every error the layer itself detects (bad
// arguments, unsupported operations, HTTP status codes, faults in a TV's replies, socket
// failures) is made here. Errors of the URL-loading system are handed on unchanged.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/error.h"

namespace pavonar::discovery {

using foundation::ErrorPtr;

// The domain shared by every error of the device layer.
inline constexpr const char* kTellmarkErrorDomain = "org.pavonar.device";

enum TellmarkErrorCode : int32_t {
  TellmarkErrorGeneric = 1000,
  TellmarkErrorApi = 1001,
  TellmarkErrorCertificate = 1002,
  TellmarkErrorSocket = 1003,
  TellmarkErrorNotSupported = 1100,
  TellmarkErrorArgument = 1101,
};

class TellmarkError {
 public:
  // Never fails; the message depends only on the code and on whether details were given.
  static ErrorPtr generateErrorWithCode(int32_t code, std::optional<std::string> details = std::nullopt);
};

}  // namespace pavonar::discovery
