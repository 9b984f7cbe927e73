#pragma once
// The service for Roku players and Roku TVs: plain HTTP requests to port 8060 of the device
// (the External Control Protocol). Keys, text entry, launching and installing channels, and
// the channel list. Used on the main thread; every reply reaches its block on the main queue.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discovery/capabilities.h"
#include "discovery/device_service.h"
#include "services/watched_device_service.h"
#include "discovery/service_command.h"
#include "platform/net/http_server.h"

namespace pavonar::services {

using namespace discovery;  // the device layer's vocabulary

// What the media path asks of the hosting application for the proxied form of a media URL:
// the port of its own proxy and its address. No application of this system provides one.
class RokuMediaHost {
 public:
  virtual ~RokuMediaHost() = default;
  virtual uint16_t proxyPort() = 0;
  virtual std::string getIPAddress(bool preferIPv4) = 0;
};

// Launch parameters in the order they are sent.
using LaunchParams = std::vector<std::pair<std::string, std::string>>;

class RokuService : public WatchedDeviceService,
                    public ServiceCommandDelegate,
                    public Launcher,
                    public MediaPlayer,
                    public MediaControl,
                    public KeyControl,
                    public TextInputControl {
 public:
  static const DeviceServiceClass& serviceClass();
  static nlohmann::ordered_json discoveryParameters();
  // Adds an app name to the names probed for when a description arrives.
  static void registerApp(const std::string& name);

  const char* className() const override { return "RokuService"; }
  void updateCapabilities() override;
  // Forces port 8060 and rebuilds the command URL, then probes the registered apps.
  void setServiceDescription(const ServiceDescriptionPtr& description) override;

  // The one transport of every request.
  std::optional<int32_t> sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                     const Text& url) override;

  // Keys.
  void sendKeyPress(const std::string& keyName, SuccessBlock success, FailureBlock failure);
  std::shared_ptr<KeyControl> keyControl() override;
  int32_t keyControlPriority() override { return CapabilityPriorityLevelHigh; }
  void upWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void downWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void leftWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void rightWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void okWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void backWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void homeWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void sendKeyCode(uint64_t keyCode, SuccessBlock success, FailureBlock failure) override;

  // Media control by keys.
  std::shared_ptr<MediaControl> mediaControl() override;
  int32_t mediaControlPriority() override { return CapabilityPriorityLevelHigh; }
  void playWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void pauseWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void stopWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void rewindWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void fastForwardWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void seek(double position, SuccessBlock success, FailureBlock failure) override;
  void getPlayStateWithSuccess(MediaPlayStateSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock success,
                                                       FailureBlock failure) override;
  void getPositionWithSuccess(MediaPositionSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeMediaInfoWithSuccess(SuccessBlock success, FailureBlock failure) override;

  // Media, through the media-casting channel: ECP "input" requests (roku_media.cpp).
  std::shared_ptr<MediaPlayer> mediaPlayer() override;
  int32_t mediaPlayerPriority() override { return CapabilityPriorityLevelHigh; }
  void displayImage(const Text& imageURL, const Text& iconURL, const Text& title, const Text& description,
                    const Text& mimeType, MediaPlayerDisplaySuccessBlock success, FailureBlock failure) override;
  void displayImage(const MediaInfoPtr& mediaInfo, MediaPlayerDisplaySuccessBlock success,
                    FailureBlock failure) override;
  void displayImageWithMediaInfo(const MediaInfoPtr& mediaInfo, MediaPlayerSuccessBlock success,
                                 FailureBlock failure) override;
  void playMedia(const Text& mediaURL, const Text& iconURL, const Text& title, const Text& description,
                 const Text& mimeType, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                 FailureBlock failure) override;
  void playMedia(const MediaInfoPtr& mediaInfo, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                 FailureBlock failure) override;
  // Sends Home first (waiting up to 3 s for it), then the "input" request a second later.
  void playMediaWithMediaInfo(const MediaInfoPtr& mediaInfo, bool shouldLoop, MediaPlayerSuccessBlock success,
                              FailureBlock failure) override;
  // Sends Home; the session is not consulted.
  void closeMedia(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) override;
  // Serves an HLS playlist of the one media URL, once, on port 8080; gives the playlist's URL,
  // or none after telling `failure` (at once) that the server cannot listen.
  std::optional<std::string> playListURLFromURL(const std::string& mediaURL, const std::string& mimeType,
                                                FailureBlock failure = nullptr);
  void stopServer();
  // The casting channel: 38642 when "rokuCustomChannel" is set in the casting app's suite
  // "group.lorivane", else 47213.
  static std::string castingChannel();
  static std::shared_ptr<RokuMediaHost> appDelegate();
  static void setAppDelegate(const std::shared_ptr<RokuMediaHost>& host);
  // The playlist server's port (8080); tests that run side by side use 0.
  static void setPlaylistPortForTesting(uint16_t port);

  // Text entry.
  std::shared_ptr<TextInputControl> textInputControl() override;
  int32_t textInputControlPriority() override { return CapabilityPriorityLevelNormal; }
  ServiceSubscriptionPtr subscribeTextInputStatusWithSuccess(TextInputStatusInfoSuccessBlock success,
                                                             FailureBlock failure) override;
  // One literal keypress per user-perceived character, sent without waiting for replies.
  void sendText(const std::string& text, SuccessBlock success, FailureBlock failure) override;
  void sendEnterWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void sendDeleteWithSuccess(SuccessBlock success, FailureBlock failure) override;

  // Channels.
  std::shared_ptr<Launcher> launcher() override;
  int32_t launcherPriority() override { return CapabilityPriorityLevelHigh; }
  void launchApp(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchAppWithInfo(const AppInfoPtr& info, const std::optional<LaunchParams>& params,
                         AppLaunchSuccessBlock success, FailureBlock failure) override;
  // Opens the channel's page in the channel store, where the user can install it.
  void installApp(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure);
  void installAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success, FailureBlock failure);
  void launchAppStore(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  // Sends Home; the session is not consulted.
  void closeApp(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) override;
  void getAppListWithSuccess(AppListSuccessBlock success, FailureBlock failure) override;
  void hasAppWithId(const Text& appId, AppInfoSuccessBlock success, FailureBlock failure);
  void hasAppWithInfo(const AppInfoPtr& info, AppInfoSuccessBlock success, FailureBlock failure);
  void hasAppWithName(const std::string& name, AppInfoSuccessBlock success, FailureBlock failure);
  void launchYouTube(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchYouTube(const Text& contentId, float startTime, AppLaunchSuccessBlock success,
                     FailureBlock failure) override;
  void launchBrowser(const Text& url, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchHulu(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchNetflix(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void getAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success,
                                           FailureBlock failure) override;
  // The channel in front, from GET /query/active-app: its id and name, or, on the home
  // screen, no id and the name the device gives ("Roku"). A reply that is not XML fails.
  void getActiveApp(AppInfoSuccessBlock success, FailureBlock failure);
  void getRunningAppWithSuccess(AppInfoSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeRunningAppWithSuccess(AppInfoSuccessBlock success, FailureBlock failure) override;
  void probeForApps();
  // The same device's DIAL service, or none.
  DeviceServicePtr dialService();
  static AppInfoPtr appInfoFromDictionary(const nlohmann::ordered_json& entry);

  // Seconds before a request fails; tests shorten it, nothing else changes it.
  static void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);

 private:
  // The device's ECP root.
  std::string reachabilityURL() const override;
  std::shared_ptr<RokuService> self();
  std::string commandURLText() const;
  // A command to `url` with the two blocks, sent.
  void send(const std::string& url, const std::string& method, SuccessBlock success, FailureBlock failure);
  void hasApp(std::function<bool(const AppInfo&)> matches, AppInfoSuccessBlock found, FailureBlock failure);
  // A reply block that hands `success` a session for the launched (or store-opened) channel.
  SuccessBlock sessionReport(const AppInfoPtr& info, AppLaunchSuccessBlock success);

  void sendMediaInput(const std::string& query, SuccessBlock success, FailureBlock failure);

  std::weak_ptr<DeviceService> _dialService;
  std::shared_ptr<net::HttpServer> _webServer;
};

}  // namespace pavonar::services
