// The Netcast service's launcher: the TV's app lists, launches by name or record, the
// YouTube, Hulu, Netflix, browser and app-store launches, closing apps and their state.
#include <map>

#include "discovery/tellmark_error.h"
#include "discovery/tellmark_util.h"
#include "platform/foundation/text_case.h"
#include "services/netcast_envelopes.h"
#include "services/netcast_tv_service.h"

namespace pavonar::services {
namespace {

constexpr const char* kAppNotFound = "Could not find app with specified id.";

std::string cpid_of(const AppInfo& info) { return netcast::text_at(info.rawData(), {"cpid"}).value_or(""); }

void set_cpid(AppInfo& info, const Text& contentId) {
  auto raw = info.rawData().is_object() ? info.rawData() : nlohmann::ordered_json::object();
  if (!raw["cpid"].is_object()) raw["cpid"] = nlohmann::ordered_json::object();
  raw["cpid"]["text"] = contentId.value_or("");
  info.setRawData(std::move(raw));
}

LaunchSessionPtr app_session(const Text& appId, const Text& name, const DeviceServicePtr& service) {
  auto session = LaunchSession::launchSessionForAppId(appId);
  session->setName(name);
  session->setSessionType(LaunchSessionTypeApp);
  session->setService(service);
  return session;
}

}  // namespace

std::shared_ptr<Launcher> NetcastTVService::launcher() { return self(); }

void NetcastTVService::getNumberOfAppsForType(int type, std::function<void(int64_t)> success, FailureBlock failure) {
  query(std::string(netcast::kDataPath) + "?target=appnum_get&type=" + std::to_string(type),
        [success, failure](const ResponseObject& reply) {
          const auto count = netcast::integer_value(netcast::text_at(reply, {"envelope", "dataList", "data", "number"}));
          // Any count but 0 (a missing number reads as 0) goes on; a type without apps fails.
          if (count == 0) return fail_with(failure, TellmarkErrorApi, "");
          if (success) success(count);
        },
        failure);
}

void NetcastTVService::getAppListForType(int type, int64_t count, AppListSuccessBlock success, FailureBlock failure) {
  query(std::string(netcast::kDataPath) + "?target=applist_get&type=" + std::to_string(type) +
            "&index=1&number=" + std::to_string(count),
        [success](const ResponseObject& reply) {
          std::vector<AppInfoPtr> apps;
          for (const auto& element : netcast::elements_of(netcast::member_at(reply, {"envelope", "dataList", "data"})))
            apps.push_back(netcast::app_info_from_element(element));
          if (success) success(apps);
        },
        failure);
}

void NetcastTVService::getAppListWithSuccess(AppListSuccessBlock success, FailureBlock failure) {
  // Four requests, each sent when the one before has succeeded.
  std::weak_ptr<NetcastTVService> weak = self();
  getNumberOfAppsForType(2, [weak, success, failure](int64_t count2) {
    auto self = weak.lock();
    if (!self) return;
    self->getNumberOfAppsForType(3, [weak, success, failure, count2](int64_t count3) {
      auto self = weak.lock();
      if (!self) return;
      self->getAppListForType(2, count2, [weak, success, failure, count3](const std::vector<AppInfoPtr>& apps2) {
        auto self = weak.lock();
        if (!self) return;
        self->getAppListForType(3, count3, [success, apps2](const std::vector<AppInfoPtr>& apps3) {
          // Keyed by id: a type-3 app replaces a type-2 app of the same id.
          std::map<std::string, AppInfoPtr> byId;
          for (const auto* list : {&apps2, &apps3})
            for (const auto& app : *list) byId[app->id().value_or("")] = app;
          std::vector<AppInfoPtr> apps;
          for (auto& [id, app] : byId) apps.push_back(app);
          if (success) success(apps);
        }, failure);
      }, failure);
    }, failure);
  }, failure);
}

void NetcastTVService::getAppInfoForId(const Text& name, AppInfoSuccessBlock success, FailureBlock failure) {
  const std::string wanted = foundation::lowercased(name.value_or(""));
  getAppListWithSuccess(
      [wanted, success, failure](const std::vector<AppInfoPtr>& apps) {
        for (const auto& app : apps) {
          if (app->name() && foundation::lowercased(*app->name()) == wanted) {
            if (success) success(app);
            return;
          }
        }
        fail_with(failure, TellmarkErrorGeneric, kAppNotFound);
      },
      failure);
}

void NetcastTVService::launchApp(const Text& name, AppLaunchSuccessBlock success, FailureBlock failure) {
  std::weak_ptr<NetcastTVService> weak = self();
  getAppInfoForId(name, [weak, success, failure](const AppInfoPtr& app) {
    if (auto self = weak.lock()) self->launchAppWithInfo(app, success, failure);
  }, failure);
}

void NetcastTVService::launchAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success,
                                         FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid AppInfo object");
  std::weak_ptr<NetcastTVService> weak = self();
  post(netcast::kCommandPath,
       netcast::app_execute_envelope(info->id().value_or(""), info->name().value_or(""), cpid_of(*info)),
       [weak, info, success](const ResponseObject& reply) {
         auto self = weak.lock();
         if (!self) return;
         auto session = app_session(info->id(), info->name(), self);
         session->setRawData(reply);
         if (success) success(session);
       },
       failure);
}

void NetcastTVService::launchAppWithInfo(const AppInfoPtr&, const std::optional<std::vector<std::pair<std::string, std::string>>>&,
                                         AppLaunchSuccessBlock, FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
}

void NetcastTVService::launchApplication(const Text&, const ResponseObject&, AppLaunchSuccessBlock,
                                         FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
}

void NetcastTVService::launchBrowser(const Text&, AppLaunchSuccessBlock success, FailureBlock failure) {
  launchApp(std::string("Internet"), std::move(success), std::move(failure));
}

void NetcastTVService::launchHulu(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) {
  std::weak_ptr<NetcastTVService> weak = self();
  getAppInfoForId(std::string("Hulu Plus"), [weak, contentId, success, failure](const AppInfoPtr& app) {
    set_cpid(*app, contentId);
    auto self = weak.lock();
    if (self && success) self->launchAppWithInfo(app, success, failure);
  }, failure);
}

void NetcastTVService::launchNetflixTitle(const Text& contentId, SuccessBlock success, FailureBlock failure) {
  post(netcast::kCommandPath, netcast::netflix_title_envelope(contentId.value_or("")), std::move(success),
       std::move(failure));
}

void NetcastTVService::launchNetflix(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) {
  if (modelNumber() == "4.0") {
    // This model opens the title itself and names no app in its answer. The session carries
    // no app id, so closing it finds the app "Netflix" in the TV's own list and sends its id.
    std::weak_ptr<NetcastTVService> weak = self();
    return launchNetflixTitle(contentId, [weak, success](const ResponseObject& reply) {
      auto self = weak.lock();
      if (!self || !success) return;
      auto session = app_session(std::nullopt, std::string("Netflix"), self);
      session->setRawData(reply);
      success(session);
    }, failure);
  }
  launchApp(std::string("Netflix"), std::move(success), std::move(failure));
}

void NetcastTVService::launchYouTube(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) {
  launcher()->launchYouTube(contentId, 0, std::move(success), std::move(failure));
}

void NetcastTVService::launchYouTube(const Text& contentId, float startTime, AppLaunchSuccessBlock success,
                                     FailureBlock failure) {
  if (auto dial = std::dynamic_pointer_cast<Launcher>(dialService())) {
    return dial->launcher()->launchYouTube(contentId, startTime, std::move(success), std::move(failure));
  }
  // A start time needs DIAL; without one (not a number either) the TV's own app opens.
  if (startTime <= 0) {
    std::weak_ptr<NetcastTVService> weak = self();
    return getAppInfoForId(std::string("YouTube"), [weak, contentId, success, failure](const AppInfoPtr& app) {
      set_cpid(*app, contentId);
      auto self = weak.lock();
      if (self && success) self->launchAppWithInfo(app, success, failure);
    }, failure);
  }
  fail_with(failure, TellmarkErrorNotSupported, "Cannot reach DIAL service for launching with provided start time");
}

void NetcastTVService::launchAppStore(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) {
  std::weak_ptr<NetcastTVService> weak = self();
  post(netcast::kRoapCommandPath, netcast::app_store_search_envelope(TellmarkUtil::urlEncode(appId.value_or(""))),
       [weak, success](const ResponseObject&) {
         auto self = weak.lock();
         if (self && success) success(app_session(std::string(), std::string("LG Smart World"), self));
       },
       failure);
}

void NetcastTVService::closeApp(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) {
  if (!session) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid LaunchSession object");
  if (session->name() != netcast::kSmartShare && session->appId().value_or("").empty()) {
    return closeApplicationWithName(session->name(), std::move(success), std::move(failure));
  }
  post(netcast::kCommandPath,
       netcast::app_terminate_envelope(session->appId().value_or(""), session->name().value_or("")),
       std::move(success), std::move(failure));
}

void NetcastTVService::closeApplicationWithName(const Text& name, SuccessBlock success, FailureBlock failure) {
  std::weak_ptr<NetcastTVService> weak = self();
  getAppInfoForId(name, [weak, success, failure](const AppInfoPtr& app) {
    auto self = weak.lock();
    if (!self) return;
    // Straight to the envelope: the look-up by name happens at most once per close.
    self->post(netcast::kCommandPath,
               netcast::app_terminate_envelope(app->id().value_or(""), app->name().value_or("")), success, failure);
  }, failure);
}

void NetcastTVService::getAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success,
                                   FailureBlock failure) {
  const std::string appId = session ? session->appId().value_or("") : std::string();
  query(std::string(netcast::kAppToAppPath) + "/" + TellmarkUtil::urlEncode(appId) + "/status",
        [success](const ResponseObject& reply) {
          const auto [running, visible] =
              netcast::app_state_from_text(reply.is_string() ? Text(reply.get<std::string>()) : std::nullopt);
          if (success) success(running, visible);
        },
        failure);
}

void NetcastTVService::getRunningAppWithSuccess(AppInfoSuccessBlock, FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
}

ServiceSubscriptionPtr NetcastTVService::subscribeRunningAppWithSuccess(AppInfoSuccessBlock, FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
  return nullptr;
}

ServiceSubscriptionPtr NetcastTVService::subscribeAppState(const LaunchSessionPtr&, AppStateSuccessBlock,
                                                           FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
  return nullptr;
}

}  // namespace pavonar::services
