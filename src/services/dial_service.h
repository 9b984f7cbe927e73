#pragma once
// The service for devices that start registered apps over HTTP (DIAL): smart TVs, sticks and
// speakers. When its description arrives it takes the device's application URL and asks the
// device once for each registered app; every app the device knows adds two launcher
// capabilities. Launching, app state and closing go to `<application URL>/<app id>`.
// Used on the main thread; every reply reaches its block on the main queue.
//
// The device is trusted no further than its address: the application URL is taken only
// when its host is the device's own IPv4 address, every request goes there alone (its
// redirects too), and each has a deadline and a small limit on its answer. The apps are
// probed once per application URL, never while a probe of them is still under way.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "discovery/capabilities.h"
#include "discovery/device_service.h"
#include "services/watched_device_service.h"
#include "discovery/service_command.h"

namespace pavonar::services {

using namespace discovery;  // the device layer's vocabulary

class DIALService : public WatchedDeviceService,
                    public ServiceCommandDelegate,
                    public Launcher {
 public:
  static const DeviceServiceClass& serviceClass();
  static nlohmann::ordered_json discoveryParameters();
  // Adds an app name to the names probed for when a description arrives.
  static void registerApp(const std::string& name);

  const char* className() const override { return "DIALService"; }
  void updateCapabilities() override;
  // Takes the application URL from the description fetch's response headers (a stored
  // description keeps its command URL), then probes the registered apps.
  void setServiceDescription(const ServiceDescriptionPtr& description) override;

  // The one transport of every request. The payload is a text (sent as it is) or a
  // dictionary (sent as compact JSON); -1 when it is anything else.
  std::optional<int32_t> sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                     const Text& url) override;

  std::shared_ptr<Launcher> launcher() override;
  int32_t launcherPriority() override { return CapabilityPriorityLevelNormal; }

  // GET of the app's URL: succeeds when the device knows the app.
  void hasApplication(const Text& appId, SuccessBlock success, FailureBlock failure);
  // The app's information document, as a dictionary.
  void getApplicationInfo(const Text& appId, SuccessBlock success, FailureBlock failure);
  void getAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success, FailureBlock failure) override;

  void launchApp(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchApplication(const Text& appId, const ResponseObject& params, AppLaunchSuccessBlock success,
                         FailureBlock failure);
  void launchAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success, FailureBlock failure) override;
  // Launcher parameters travel as one JSON object of their names and values.
  void launchAppWithInfo(const AppInfoPtr& info, const std::optional<std::vector<std::pair<std::string, std::string>>>& params,
                         AppLaunchSuccessBlock success, FailureBlock failure) override;
  // Starts the app when it is stopped; a running one gets the parameters at its resource.
  void launchAppWithInfo(const AppInfoPtr& info, const ResponseObject& params, AppLaunchSuccessBlock success,
                         FailureBlock failure);
  // POST of the parameters to the app's URL, or to its resource when one is named.
  void launchApplicationWithInfo(const AppInfoPtr& info, const ResponseObject& params, const Text& resourceName,
                                 AppLaunchSuccessBlock success, FailureBlock failure);
  void launchYouTube(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchYouTube(const Text& contentId, float startTime, AppLaunchSuccessBlock success,
                     FailureBlock failure) override;
  void launchNetflix(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  // DELETE of the running instance the session names.
  void closeApp(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) override;

  void launchAppStore(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchBrowser(const Text& url, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchHulu(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void getAppListWithSuccess(AppListSuccessBlock success, FailureBlock failure) override;
  void getRunningAppWithSuccess(AppInfoSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeRunningAppWithSuccess(AppInfoSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success,
                                           FailureBlock failure) override;

  // Seconds before a request fails; tests shorten it, nothing else changes it.
  static void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);

  // A query (GET) must be answered within this many seconds, whatever its time-out; other
  // requests within two time-outs. Answers larger than kMaximumAnswerSize fail.
  static constexpr double kQueryDeadline = 5.0;
  static constexpr std::size_t kMaximumAnswerSize = std::size_t{64} << 10;

 private:
  // The application URL.
  std::string reachabilityURL() const override;
  std::shared_ptr<DIALService> self();
  std::string appURL(const std::string& appId) const;
  void send(const std::string& url, const std::string& method, const ResponseObject& payload, SuccessBlock success,
            FailureBlock failure);
  void probeForApps();

  bool probing_ = false;     // a set of app probes is under way
  std::string probedURL_;  // the application URL last probed

};

}  // namespace pavonar::services
