// Apps on a DIAL device: the probe for the registered apps, launching (with YouTube and
// Netflix parameters), app state and closing a running instance.
#include <algorithm>
#include <cstdio>

#include "discovery/tellmark_error.h"
#include "discovery/url_text.h"
#include "platform/foundation/uuid.h"
#include "services/dial_service.h"

namespace pavonar::services {
namespace {

std::vector<std::string>& registered_dial_apps() {
  static std::vector<std::string> names{"YouTube", "Netflix", "Amazon"};
  return names;
}

bool has_text(const Text& text) { return text && !text->empty(); }

// The member `name` of a dictionary, or null.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Text text_at(const nlohmann::ordered_json* object, const char* name) {
  const auto* value = object ? member(*object, name) : nullptr;
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Where a running app takes further parameters: the text of service/link, else the "rel"
// of service/atom:link.
Text resource_name(const ResponseObject& info) {
  const auto* service = member(info, "service");
  if (!service) return std::nullopt;
  if (auto text = text_at(member(*service, "link"), "text")) return text;
  return text_at(member(*service, "atom:link"), "rel");
}

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void DIALService::registerApp(const std::string& name) {
  auto& names = registered_dial_apps();
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

std::shared_ptr<Launcher> DIALService::launcher() { return self(); }

void DIALService::probeForApps() {
  // Once per application URL, and one set at a time: a device that is described again and
  // again gets no more requests for it. An application URL that comes while a set runs is
  // probed once that set has ended.
  const std::string url = reachabilityURL();
  if (url.empty() || probing_ || url == probedURL_) return;
  const auto& names = registered_dial_apps();
  if (names.empty()) return;
  probing_ = true;
  probedURL_ = url;
  auto left = std::make_shared<std::size_t>(names.size());
  auto done = [weak = weak_from_this(), left] {
    if (--*left > 0) return;
    const auto service = std::static_pointer_cast<DIALService>(weak.lock());
    if (!service) return;
    service->probing_ = false;
    service->probeForApps();
  };
  for (const auto& name : names) {
    hasApplication(
        name,
        [weak = weak_from_this(), name, done](const ResponseObject&) {
          if (const auto service = weak.lock()) service->addCapabilities({"Launcher." + name, "Launcher." + name + ".Params"});
          done();
        },
        [done](const ErrorPtr&) { done(); });
  }
}

void DIALService::hasApplication(const Text& appId, SuccessBlock success, FailureBlock failure) {
  if (!has_text(appId)) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid app id");
  send(appURL(*appId), "GET", nullptr, std::move(success), std::move(failure));
}

void DIALService::getApplicationInfo(const Text& appId, SuccessBlock success, FailureBlock failure) {
  if (!has_text(appId)) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid app id");
  send(appURL(*appId), "GET", nullptr, std::move(success), std::move(failure));
}

void DIALService::getAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success, FailureBlock failure) {
  getApplicationInfo(
      session ? session->appId() : std::nullopt,
      [success = std::move(success)](const ResponseObject& info) {
        const auto* service = member(info, "service");
        const bool running = service && text_at(member(*service, "state"), "text") == "running";
        if (success) success(running, running);
      },
      std::move(failure));
}

void DIALService::launchApp(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) {
  launchApplication(appId, nullptr, std::move(success), std::move(failure));
}

void DIALService::launchApplication(const Text& appId, const ResponseObject& params, AppLaunchSuccessBlock success,
                                    FailureBlock failure) {
  if (!has_text(appId)) return fail_with(failure, TellmarkErrorArgument, "Must provide a valid app id");
  auto info = AppInfo::appInfoForId(appId);
  info->setName(appId);
  launchAppWithInfo(info, params, std::move(success), std::move(failure));
}

void DIALService::launchAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success, FailureBlock failure) {
  launchAppWithInfo(info, ResponseObject(nullptr), std::move(success), std::move(failure));
}

void DIALService::launchAppWithInfo(const AppInfoPtr& info,
                                    const std::optional<std::vector<std::pair<std::string, std::string>>>& params,
                                    AppLaunchSuccessBlock success, FailureBlock failure) {
  ResponseObject payload;
  if (params) {
    payload = ResponseObject::object();
    for (const auto& [name, value] : *params) payload[name] = value;
  }
  launchAppWithInfo(info, payload, std::move(success), std::move(failure));
}

void DIALService::launchAppWithInfo(const AppInfoPtr& info, const ResponseObject& params,
                                    AppLaunchSuccessBlock success, FailureBlock failure) {
  if (!info || !info->id()) return fail_with(failure, TellmarkErrorArgument, "Must provide a valid AppInfo object");
  getAppState(
      LaunchSession::launchSessionForAppId(info->id()),
      [weak = weak_from_this(), info, params, success, failure](bool running, bool) {
        const auto service = std::static_pointer_cast<DIALService>(weak.lock());
        if (!service) return;
        if (!running) return service->launchApplicationWithInfo(info, params, std::nullopt, success, failure);
        // A running app takes the parameters at the resource its information names.
        service->getApplicationInfo(
            info->id(),
            [weak = service->weak_from_this(), info, params, success, failure](const ResponseObject& reply) {
              if (const auto again = std::static_pointer_cast<DIALService>(weak.lock())) {
                again->launchApplicationWithInfo(info, params, resource_name(reply), success, failure);
              }
            },
            failure);
      },
      failure);
}

void DIALService::launchApplicationWithInfo(const AppInfoPtr& info, const ResponseObject& params,
                                            const Text& resourceName, AppLaunchSuccessBlock success,
                                            FailureBlock failure) {
  std::string url = appURL(info && info->id() ? *info->id() : std::string());
  if (has_text(resourceName)) url += "/" + *resourceName;
  send(url, "POST", params,
       [weak = weak_from_this(), info, success = std::move(success)](const ResponseObject& reply) {
         auto session = LaunchSession::launchSessionForAppId(info->id());
         session->setName(info->name());
         if (reply.is_string()) session->setSessionId(reply.get<std::string>());
         session->setSessionType(LaunchSessionTypeApp);
         session->setService(weak.lock());
         if (success) success(session);
       },
       std::move(failure));
}

void DIALService::launchYouTube(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) {
  launcher()->launchYouTube(contentId, 0.0f, std::move(success), std::move(failure));
}

void DIALService::launchYouTube(const Text& contentId, float startTime, AppLaunchSuccessBlock success,
                                FailureBlock failure) {
  ResponseObject params;
  if (has_text(contentId)) {
    if (startTime < 0) return fail_with(failure, TellmarkErrorArgument, "Start time may not be negative");
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(startTime));
    params = "pairingCode=" + lower_case(foundation::make_uuid_string()) + "&v=" + *contentId + "&t=" + seconds;
  }
  auto info = AppInfo::appInfoForId(std::string("YouTube"));
  info->setName(std::string("YouTube"));
  std::static_pointer_cast<DIALService>(launcher())->launchAppWithInfo(info, params, std::move(success),
                                                                       std::move(failure));
}

void DIALService::launchNetflix(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) {
  ResponseObject params;
  if (has_text(contentId)) params = {{"v", *contentId}};
  auto info = AppInfo::appInfoForId(std::string("Netflix"));
  info->setName(std::string("Netflix"));
  std::static_pointer_cast<DIALService>(launcher())->launchAppWithInfo(info, params, std::move(success),
                                                                       std::move(failure));
}

void DIALService::closeApp(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) {
  if (!session || !session->sessionId()) {
    return fail_with(failure, TellmarkErrorArgument, "Must provide a valid launch session");
  }
  const std::string& id = *session->sessionId();
  std::string target;
  if (id.rfind("http://", 0) == 0 || id.rfind("https://", 0) == 0) {
    target = id;
  } else {
    // A relative instance lives on the device's own host and port.
    const auto description = serviceDescription();
    const auto authority =
        description && description->commandURL() ? url_authority(*description->commandURL()) : std::nullopt;
    target = "http://" + authority.value_or("") + (id.rfind('/', 0) == 0 ? "" : "/") + id;
  }
  send(target, "DELETE", nullptr, std::move(success), std::move(failure));
}

void DIALService::launchAppStore(const Text&, AppLaunchSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
void DIALService::launchBrowser(const Text&, AppLaunchSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
void DIALService::launchHulu(const Text&, AppLaunchSuccessBlock, FailureBlock f) { fail_with(f, TellmarkErrorNotSupported); }
void DIALService::getAppListWithSuccess(AppListSuccessBlock, FailureBlock f) { fail_with(f, TellmarkErrorNotSupported); }
void DIALService::getRunningAppWithSuccess(AppInfoSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
ServiceSubscriptionPtr DIALService::subscribeRunningAppWithSuccess(AppInfoSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
  return nullptr;
}
ServiceSubscriptionPtr DIALService::subscribeAppState(const LaunchSessionPtr&, AppStateSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
  return nullptr;
}

}  // namespace pavonar::services
