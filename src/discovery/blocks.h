#pragma once
// The callback types of the device layer. A reply object is JSON: reply text as a string, a
// dictionary read from XML as an object, a URL as its text.

#include <functional>

#include <nlohmann/json.hpp>

#include "platform/foundation/error.h"

namespace pavonar::discovery {

using foundation::ErrorPtr;
using ResponseObject = nlohmann::ordered_json;
using SuccessBlock = std::function<void(const ResponseObject& response)>;
using FailureBlock = std::function<void(const ErrorPtr& error)>;

}  // namespace pavonar::discovery
