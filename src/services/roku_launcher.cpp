// Channels on a Roku: launching with parameters, the channel store page, the channel list,
// and asking whether a channel is installed.
#include <algorithm>

#include "discovery/discovery_manager_link.h"
#include "discovery/connectable_device.h"
#include "discovery/tellmark_error.h"
#include "discovery/tellmark_util.h"
#include "discovery/url_text.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/xml_dictionary.h"
#include "platform/log/log.h"
#include "services/roku_service.h"

namespace pavonar::services {
namespace {

// The channel store is a channel of its own.
constexpr const char* kChannelStoreId = "11";

std::vector<std::string>& registered_roku_apps() {
  static std::vector<std::string> names;
  return names;
}

bool has_id(const AppInfoPtr& info) { return info && info->id(); }

}  // namespace

void RokuService::registerApp(const std::string& name) {
  auto& names = registered_roku_apps();
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

std::shared_ptr<Launcher> RokuService::launcher() { return self(); }

SuccessBlock RokuService::sessionReport(const AppInfoPtr& info, AppLaunchSuccessBlock success) {
  // The session of an app on this service, for the channel that was asked for.
  return [weak = weak_from_this(), info, success = std::move(success)](const ResponseObject&) {
    auto session = LaunchSession::launchSessionForAppId(info->id());
    session->setName(info->name());
    session->setSessionType(LaunchSessionTypeApp);
    session->setService(weak.lock());
    if (success) success(session);
  };
}

void RokuService::launchApp(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) {
  if (!appId) return fail_with(failure, TellmarkErrorArgument, "You must provide an appId.");
  launchAppWithInfo(AppInfo::appInfoForId(appId), std::nullopt, std::move(success), std::move(failure));
}

void RokuService::launchAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success, FailureBlock failure) {
  launchAppWithInfo(info, std::nullopt, std::move(success), std::move(failure));
}

void RokuService::launchAppWithInfo(const AppInfoPtr& info, const std::optional<LaunchParams>& params,
                                    AppLaunchSuccessBlock success, FailureBlock failure) {
  if (!has_id(info)) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid AppInfo object.");
  std::string url = url_by_appending_path_component(url_by_appending_path_component(commandURLText(), "launch"),
                                                    *info->id());
  if (params) {
    std::string query;
    for (const auto& [key, value] : *params) {
      query += query.empty() ? "?" : "&";
      query += TellmarkUtil::urlEncode(key) + "=" + TellmarkUtil::urlEncode(value);
    }
    url += query;
  }
  send(url, "POST", sessionReport(info, std::move(success)), std::move(failure));
}

void RokuService::installApp(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) {
  if (!appId) return fail_with(failure, TellmarkErrorArgument, "You must provide an appId.");
  installAppWithInfo(AppInfo::appInfoForId(appId), std::move(success), std::move(failure));
}

void RokuService::installAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success, FailureBlock failure) {
  if (!has_id(info)) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid AppInfo object.");
  const auto target = url_by_appending_path_component(url_by_appending_path_component(commandURLText(), "launch"),
                                                      kChannelStoreId);
  // The id goes in as it is; only what a query cannot hold is escaped.
  send(url_with_query(target, "ContentID=" + *info->id()), "POST", sessionReport(info, std::move(success)),
       std::move(failure));
}

void RokuService::launchAppStore(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) {
  auto store = AppInfo::appInfoForId(std::string(kChannelStoreId));
  store->setName(std::string("Channel Store"));
  std::optional<LaunchParams> params;
  if (appId && !appId->empty()) params = LaunchParams{{"contentId", *appId}};
  launchAppWithInfo(store, params, std::move(success), std::move(failure));
}

void RokuService::closeApp(const LaunchSessionPtr&, SuccessBlock success, FailureBlock failure) {
  homeWithSuccess(std::move(success), std::move(failure));
}

AppInfoPtr RokuService::appInfoFromDictionary(const nlohmann::ordered_json& entry) {
  auto info = AppInfo::appInfoForId(std::nullopt);
  if (const auto it = entry.find("id"); it != entry.end() && it->is_string()) info->setId(it->get<std::string>());
  if (const auto it = entry.find("text"); it != entry.end() && it->is_string()) info->setName(it->get<std::string>());
  info->setRawData(entry);
  return info;
}

void RokuService::getAppListWithSuccess(AppListSuccessBlock success, FailureBlock failure) {
  const auto url = url_by_appending_path_component(url_by_appending_path_component(commandURLText(), "query"), "apps");
  send(url, "GET",
       [success, failure](const ResponseObject& reply) {
         const auto dictionary = foundation::xml_to_dictionary(reply.is_string() ? reply.get<std::string>() : "");
         if (!dictionary) {
           // A reply that is not XML still gets an answer, so no caller waits forever.
           return fail_with(failure, TellmarkErrorApi, "Could not find any apps on the TV.");
         }
         std::vector<AppInfoPtr> apps;
         const nlohmann::ordered_json* app = nullptr;
         if (const auto root = dictionary->find("apps"); root != dictionary->end() && root->is_object()) {
           if (const auto it = root->find("app"); it != root->end()) app = &*it;
         }
         if (app && app->is_array()) {
           for (const auto& entry : *app) {
             if (entry.is_object()) apps.push_back(appInfoFromDictionary(entry));
           }
         } else if (app && app->is_object()) {
           apps.push_back(appInfoFromDictionary(*app));
         } else {
           log::nslog("empty appList");
         }
         if (success) success(apps);
       },
       failure);
}

void RokuService::hasApp(std::function<bool(const AppInfo&)> matches, AppInfoSuccessBlock found, FailureBlock failure) {
  launcher()->getAppListWithSuccess(
      [matches = std::move(matches), found, failure](const std::vector<AppInfoPtr>& apps) {
        for (const auto& app : apps) {
          if (matches(*app)) {
            if (found) found(app);
            return;
          }
        }
        fail_with(failure, TellmarkErrorGeneric, "Could not find this app on the TV");
      },
      failure);
}

void RokuService::hasAppWithId(const Text& appId, AppInfoSuccessBlock success, FailureBlock failure) {
  if (!appId) return fail_with(failure, TellmarkErrorArgument, "You must provide an appId.");
  hasAppWithInfo(AppInfo::appInfoForId(appId), std::move(success), std::move(failure));
}

void RokuService::hasAppWithInfo(const AppInfoPtr& info, AppInfoSuccessBlock success, FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid AppInfo object.");
  // Success receives the record that was passed in.
  hasApp([info](const AppInfo& app) { return app.isEqual(*info); },
         [info, success](const AppInfoPtr&) {
           if (success) success(info);
         },
         std::move(failure));
}

void RokuService::hasAppWithName(const std::string& name, AppInfoSuccessBlock success, FailureBlock failure) {
  hasApp([name](const AppInfo& app) { return app.name() == name; }, std::move(success), std::move(failure));
}

DeviceServicePtr RokuService::dialService() {
  if (auto known = _dialService.lock()) return known;
  const auto description = serviceDescription();
  const auto link = discovery_manager_link();
  if (!link || !description || !description->address()) return nullptr;
  const auto device = link->deviceWithAddress(*description->address());
  if (!device) return nullptr;
  for (const auto& service : device->services()) {
    if (std::string(service->className()) == "DIALService") {
      _dialService = service;
      return service;
    }
  }
  return nullptr;
}

void RokuService::launchYouTube(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) {
  launchYouTube(contentId, 0.0f, std::move(success), std::move(failure));
}

void RokuService::launchYouTube(const Text& contentId, float startTime, AppLaunchSuccessBlock success,
                                FailureBlock failure) {
  if (const auto dial = std::dynamic_pointer_cast<Launcher>(dialService())) {
    dial->launcher()->launchYouTube(contentId, startTime, std::move(success), std::move(failure));
    return;
  }
  fail_with(failure, TellmarkErrorNotSupported, "Cannot reach DIAL service for launching with provided start time");
}

void RokuService::launchBrowser(const Text&, AppLaunchSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
void RokuService::launchHulu(const Text&, AppLaunchSuccessBlock, FailureBlock f) { fail_with(f, TellmarkErrorNotSupported); }
void RokuService::launchNetflix(const Text&, AppLaunchSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
void RokuService::getAppState(const LaunchSessionPtr&, AppStateSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
ServiceSubscriptionPtr RokuService::subscribeAppState(const LaunchSessionPtr&, AppStateSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
  return nullptr;
}
void RokuService::getActiveApp(AppInfoSuccessBlock success, FailureBlock failure) {
  const auto url =
      url_by_appending_path_component(url_by_appending_path_component(commandURLText(), "query"), "active-app");
  send(url, "GET",
       [success, failure](const ResponseObject& reply) {
         const auto dictionary = foundation::xml_to_dictionary(reply.is_string() ? reply.get<std::string>() : "");
         const nlohmann::ordered_json* app = nullptr;
         if (dictionary) {
           if (const auto root = dictionary->find("active-app"); root != dictionary->end() && root->is_object()) {
             if (const auto it = root->find("app"); it != root->end() && it->is_object()) app = &*it;
           }
         }
         if (!app) return fail_with(failure, TellmarkErrorApi, "The TV did not say which channel is active.");
         if (success) success(appInfoFromDictionary(*app));
       },
       failure);
}

void RokuService::getRunningAppWithSuccess(AppInfoSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
ServiceSubscriptionPtr RokuService::subscribeRunningAppWithSuccess(AppInfoSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
  return nullptr;
}

void RokuService::probeForApps() {
  for (const auto& name : registered_roku_apps()) {
    hasAppWithName(
        name,
        [weak = weak_from_this(), name](const AppInfoPtr&) {
          if (const auto service = weak.lock()) service->addCapabilities({"Launcher." + name, "Launcher." + name + ".Params"});
        },
        nullptr);
  }
}

}  // namespace pavonar::services
