#pragma once
// The one error factory of the device layer: every error the layer itself detects (bad
// arguments, unsupported operations, HTTP status codes, faults in a TV's replies, socket
// failures) is made here. Errors of the URL-loading system are handed on unchanged.

#include <cstdint>
#include <optional>
#include <string>

#include "discovery/blocks.h"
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

// Calls the failure block, when there is one, at once with a new error of the layer.
inline void fail_with(const FailureBlock& failure, int32_t code, std::optional<std::string> details = std::nullopt) {
  if (failure) failure(TellmarkError::generateErrorWithCode(code, std::move(details)));
}

}  // namespace pavonar::discovery
