#include "services/dial_service.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "discovery/tellmark_error.h"
#include "discovery/url_text.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_host.h"
#include "platform/foundation/url_loading.h"
#include "platform/foundation/xml_dictionary.h"
#include "platform/log/log.h"

namespace pavonar::services {
namespace {

std::atomic<std::chrono::milliseconds::rep> dial_request_timeout_ms{6'000};

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Header names are not case-sensitive; the exact spelling wins when both are there.
std::optional<std::string> header_value(const HeaderMap& headers, std::string_view name) {
  if (const auto it = headers.find(std::string(name)); it != headers.end()) return it->second;
  for (const auto& [key, value] : headers) {
    if (same_letters(key, name)) return value;
  }
  return std::nullopt;
}

// The failure an HTTP status stands for; none for a success.
std::optional<std::pair<int32_t, const char*>> status_failure(long status) {
  switch (status) {
    case 200: case 201: case 202: case 203: case 204: case 205: case 206:
      return std::nullopt;
    case 404:
      return std::pair{TellmarkErrorGeneric, "Could not find requested application"};
    case 413:
      return std::pair{TellmarkErrorGeneric, "Message body is too long"};
    case 501:
      return std::pair{TellmarkErrorNotSupported, "Was unable to perform the requested action, not supported"};
    case 503:
      return std::pair{TellmarkErrorApi, "Could not start application"};
    default:
      return std::pair{TellmarkErrorGeneric, "An unknown error occurred"};
  }
}

}  // namespace

const DeviceServiceClass& DIALService::serviceClass() {
  static const DeviceServiceClass cls = [] {
    DeviceServiceClass c{"DIALService", [] { return allocate_service<DIALService>(); }, &DIALService::discoveryParameters};
    DeviceService::registerServiceClass(c);
    return c;
  }();
  return cls;
}

nlohmann::ordered_json DIALService::discoveryParameters() {
  return {{"serviceId", "DIAL"}, {"ssdp", {{"filter", "urn:dial-multiscreen-org:service:dial:1"}}}};
}

void DIALService::setRequestTimeoutForTesting(std::chrono::milliseconds timeout) {
  dial_request_timeout_ms.store(timeout.count());
}

std::shared_ptr<DIALService> DIALService::self() {
  return std::static_pointer_cast<DIALService>(shared_from_this());
}

void DIALService::updateCapabilities() {
  setCapabilities({capability::kLauncherApp, capability::kLauncherAppParams, capability::kLauncherAppClose,
                   capability::kLauncherAppState});
}

void DIALService::setServiceDescription(const ServiceDescriptionPtr& description) {
  DeviceService::setServiceDescription(description);
  if (description && description->locationResponseHeaders()) {
    const auto header = header_value(*description->locationResponseHeaders(), "Application-URL");
    auto url = header ? url_from_text(*header) : std::nullopt;
    if (url && !foundation::url_is_at_address(*url, description->address().value_or(""))) {
      log::warning("DIAL: ignoring the application URL %s of %s: it is not at the device's own address",
                   log::outside(*url).c_str(), log::outside(description->address().value_or("")).c_str());
      url = std::nullopt;
    }
    description->setCommandURL(std::move(url));
  }
  probeForApps();
}

std::string DIALService::appURL(const std::string& appId) const {
  const auto description = serviceDescription();
  std::string url = description && description->commandURL() ? *description->commandURL() : std::string();
  if (url.empty() || url.back() != '/') url.push_back('/');
  return url + appId;
}

std::string DIALService::reachabilityURL() const {
  const auto description = serviceDescription();
  return description && description->commandURL() ? *description->commandURL() : std::string();
}

std::optional<int32_t> DIALService::sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                                const Text& url) {
  foundation::URLRequest request;
  request.url = url.value_or("");
  // Only the device itself is asked, whatever a stored or sent URL says.
  const auto description = serviceDescription();
  if (!foundation::url_is_at_address(request.url, description ? description->address().value_or("") : "")) {
    fail_with(command->callbackError(), TellmarkErrorArgument, "The request's URL is not at the device's address");
    return -1;
  }
  request.cache_policy = foundation::URLCachePolicy::reload_ignoring_local_cache_data;
  request.timeout_interval = static_cast<double>(dial_request_timeout_ms.load()) / 1000.0;
  request.same_host_redirects_only = true;
  request.maximum_body_size = kMaximumAnswerSize;
  if (!payload.is_null()) {
    std::optional<std::string> body;
    if (payload.is_string()) {
      body = payload.get<std::string>();
    } else if (payload.is_object()) {
      try {
        body = payload.dump();
      } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 has no JSON form.
      }
    }
    if (!body) {
      fail_with(command->callbackError(), TellmarkErrorGeneric, "Unknown error preparing message to send");
      return -1;
    }
    request.http_method = "POST";
    request.set_value(std::to_string(body->size()), "Content-Length");
    request.set_value("text/plain;charset=\"utf-8\"", "Content-Type");
    request.body = std::move(*body);
  } else {
    request.http_method = command->HTTPMethod();
    request.set_value("0", "Content-Length");
  }
  request.deadline_interval = request.http_method == "GET" ? kQueryDeadline : 2 * request.timeout_interval;
  // The command stays alive until its completion has run.
  foundation::url_loading::send_async(
      std::move(request), dispatch::main_queue(),
      [command](foundation::HTTPURLResponsePtr response, foundation::DataPtr data, foundation::ErrorPtr error) {
        if (error) {
          if (const auto& failure = command->callbackError()) {
            dispatch::dispatch_on_main([failure, error] { failure(error); });
          }
          return;
        }
        const long status = response ? response->status_code : 0;
        if (const auto failed = status_failure(status)) {
          fail_with(command->callbackError(), failed->first, std::string(failed->second));
          return;
        }
        const auto& success = command->callbackComplete();
        if (!success) return;
        ResponseObject result;
        if (const auto location = status == 201 ? response->value_for_header("Location") : std::nullopt) {
          result = *location;
        } else if (auto dictionary = foundation::xml_to_dictionary(
                       data ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size())
                            : std::string_view())) {
          result = std::move(*dictionary);
        }
        dispatch::dispatch_on_main([success, result = std::move(result)] { success(result); });
      });
  return 0;
}

void DIALService::send(const std::string& url, const std::string& method, const ResponseObject& payload,
                       SuccessBlock success, FailureBlock failure) {
  auto command = ServiceCommand::commandWithDelegate(self(), url, payload);
  command->setHTTPMethod(method);
  command->setCallbackComplete(std::move(success));
  command->setCallbackError(std::move(failure));
  command->send();
}

}  // namespace pavonar::services
