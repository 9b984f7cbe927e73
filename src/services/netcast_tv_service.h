#pragma once
// The service for LG Netcast TVs, which speak UDAP/2.0: XML envelopes over HTTP to port 8080
// of the TV, a pairing in which the TV shows a six-digit code that the user types in, and
// events that the TV posts back to an HTTP server on port 8080 of this machine. Media goes
// through the device's DLNA renderer, YouTube with a start time through its DIAL service.
// Used on the main thread; every reply reaches its block on the main queue.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "discovery/capabilities.h"
#include "discovery/device_service.h"
#include "discovery/device_service_reachability.h"
#include "discovery/service_command.h"
#include "discovery/service_config.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/foundation/notification_center.h"
#include "services/netcast_replies.h"

namespace pavonar::net {
class HttpServer;
}

namespace pavonar::services {

using namespace discovery;  // the device layer's vocabulary

class PairingAlert;

// The code-entry pairing: the TV shows the code, the user types it.
inline constexpr int32_t kPairingTypePinCode = 2;

struct NetcastPairingData : PairingData {
  int keyLength = 6;
};

class NetcastTVService : public DeviceService,
                         public ServiceCommandDelegate,
                         public DeviceServiceReachabilityDelegate,
                         public Launcher,
                         public MediaPlayer,
                         public MediaControl,
                         public VolumeControl,
                         public TVControl,
                         public KeyControl,
                         public MouseControl,
                         public PowerControl,
                         public ExternalInputControl,
                         public TextInputControl {
 public:
  static const DeviceServiceClass& serviceClass();
  static nlohmann::ordered_json discoveryParameters();
  static ChannelInfoPtr channelInfoFromXML(const nlohmann::ordered_json& element) {
    return netcast::channel_info_from_element(element);
  }
  static AppInfoPtr appInfoFromXML(const nlohmann::ordered_json& element) {
    return netcast::app_info_from_element(element);
  }
  ~NetcastTVService() override;

  const char* className() const override { return "NetcastTVService"; }
  void initWithServiceConfig(const ServiceConfigPtr& config) override;
  void initWithJSONObject(const nlohmann::ordered_json& object) override;
  void updateCapabilities() override;
  void setServiceConfig(const ServiceConfigPtr& config) override;
  std::shared_ptr<NetcastTVServiceConfig> netcastConfig() const;
  void setServiceDescription(const ServiceDescriptionPtr& description) override;

  // "http://<address>:8080", fixed at first use.
  std::string commandURL();
  Text modelNumber();
  // The device's DLNA and DIAL services, looked up through the discovery manager until found.
  DeviceServicePtr dlnaService();
  DeviceServicePtr dialService();

  // Connection and pairing.
  bool isConnectable() const override { return true; }
  void connect() override;
  void disconnect() override;
  bool requiresPairing() const override;
  int32_t pairingType() const override { return kPairingTypePinCode; }
  PairingDataPtr pairingData() const override;
  void pairWithData(const std::string& code) override;
  void invokePairing();
  void showPairingDialog();
  void dismissPairingWithSuccess(SuccessBlock success, FailureBlock failure);
  void didLoseReachability(const std::shared_ptr<DeviceServiceReachability>& reachability) override;

  // Transport.
  std::optional<int32_t> sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                     const Text& url) override;
  std::optional<int32_t> sendSubscription(const ServiceSubscriptionPtr& subscription, int32_t type,
                                          const ResponseObject& payload, const Text& url, int32_t callId) override;

  // Events.
  void startSubscriptionServer();
  void stopSubscriptionServer();
  bool subscriptionServerRunning() const;
  ServiceSubscriptionPtr addSubscribe(const std::string& event, SuccessBlock success, FailureBlock failure);
  ServiceSubscriptionPtr killSubscribe(const std::string& event);

  // Launcher.
  std::shared_ptr<Launcher> launcher() override;
  int32_t launcherPriority() override { return CapabilityPriorityLevelHigh; }
  void getNumberOfAppsForType(int type, std::function<void(int64_t)> success, FailureBlock failure);
  void getAppListForType(int type, int64_t count, AppListSuccessBlock success, FailureBlock failure);
  void getAppListWithSuccess(AppListSuccessBlock success, FailureBlock failure) override;
  void getAppInfoForId(const Text& name, AppInfoSuccessBlock success, FailureBlock failure);
  void launchApp(const Text& name, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchAppWithInfo(const AppInfoPtr& info, const std::optional<std::vector<std::pair<std::string, std::string>>>& params,
                         AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchApplication(const Text& appId, const ResponseObject& params, AppLaunchSuccessBlock success,
                         FailureBlock failure);
  void launchAppStore(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchBrowser(const Text& url, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchHulu(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  // The reply object reaches success on a "4.0" TV (no launch session there).
  void launchNetflix(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchNetflixTitle(const Text& contentId, SuccessBlock success, FailureBlock failure);
  void launchYouTube(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) override;
  void launchYouTube(const Text& contentId, float startTime, AppLaunchSuccessBlock success,
                     FailureBlock failure) override;
  void closeApp(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) override;
  void closeApplicationWithName(const Text& name, SuccessBlock success, FailureBlock failure);
  void getAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success, FailureBlock failure) override;
  void getRunningAppWithSuccess(AppInfoSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeRunningAppWithSuccess(AppInfoSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success,
                                           FailureBlock failure) override;

  // TV control, inputs, power.
  std::shared_ptr<TVControl> tvControl() override;
  int32_t tvControlPriority() override { return CapabilityPriorityLevelHigh; }
  void getCurrentChannelWithSuccess(CurrentChannelSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeCurrentChannelWithSuccess(CurrentChannelSuccessBlock success,
                                                            FailureBlock failure) override;
  void getChannelListWithSuccess(ChannelListSuccessBlock success, FailureBlock failure) override;
  void channelUpWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void channelDownWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void setChannel(const ChannelInfoPtr& channel, SuccessBlock success, FailureBlock failure) override;
  void getProgramInfoWithSuccess(ProgramInfoSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeProgramInfoWithSuccess(ProgramInfoSuccessBlock success,
                                                         FailureBlock failure) override;
  void getProgramListWithSuccess(ProgramListSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeProgramListWithSuccess(ProgramListSuccessBlock success,
                                                         FailureBlock failure) override;
  void get3DEnabledWithSuccess(BoolSuccessBlock success, FailureBlock failure) override;
  void set3DEnabled(bool enabled, SuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribe3DEnabledWithSuccess(BoolSuccessBlock success, FailureBlock failure) override;
  std::shared_ptr<ExternalInputControl> externalInputControl() override;
  int32_t externalInputControlPriority() override { return CapabilityPriorityLevelHigh; }
  void launchInputPickerWithSuccess(AppLaunchSuccessBlock success, FailureBlock failure) override;
  void closeInputPicker(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) override;
  void getExternalInputListWithSuccess(ExternalInputListSuccessBlock success, FailureBlock failure) override;
  void setExternalInput(const ExternalInputInfoPtr& input, SuccessBlock success, FailureBlock failure) override;
  std::shared_ptr<PowerControl> powerControl() override;
  int32_t powerControlPriority() override { return CapabilityPriorityLevelHigh; }
  void powerOffWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void powerOnWithSuccess(SuccessBlock success, FailureBlock failure) override;

  // Keys, pointer, text.
  std::shared_ptr<KeyControl> keyControl() override;
  int32_t keyControlPriority() override { return CapabilityPriorityLevelHigh; }
  void sendKeyCode(uint64_t keyCode, SuccessBlock success, FailureBlock failure) override;
  void upWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void downWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void leftWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void rightWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void okWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void backWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void homeWithSuccess(SuccessBlock success, FailureBlock failure) override;
  std::shared_ptr<MouseControl> mouseControl() override;
  int32_t mouseControlPriority() override { return CapabilityPriorityLevelHigh; }
  void connectMouseWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void disconnectMouse() override;
  void move(double dx, double dy, SuccessBlock success, FailureBlock failure) override;
  void scroll(double dx, double dy, SuccessBlock success, FailureBlock failure) override;
  void clickWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void showMouseWithSuccess(SuccessBlock success, FailureBlock failure);
  void hideMouseWithSuccess(SuccessBlock success, FailureBlock failure);
  void moveMouseWithSuccess(SuccessBlock success, FailureBlock failure);
  std::shared_ptr<TextInputControl> textInputControl() override;
  int32_t textInputControlPriority() override { return CapabilityPriorityLevelHigh; }
  void sendText(const std::string& text, SuccessBlock success, FailureBlock failure) override;
  void sendEnterWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void sendDeleteWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void sendText(const std::string& text, const std::string& state, SuccessBlock success, FailureBlock failure);
  ServiceSubscriptionPtr subscribeTextInputStatusWithSuccess(TextInputStatusInfoSuccessBlock success,
                                                             FailureBlock failure) override;
  const std::string& keyboardString() const { return keyboardString_; }

  // Media and volume.
  std::shared_ptr<MediaPlayer> mediaPlayer() override;
  int32_t mediaPlayerPriority() override { return CapabilityPriorityLevelNormal; }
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
  void playMediaWithMediaInfo(const MediaInfoPtr& mediaInfo, bool shouldLoop, MediaPlayerSuccessBlock success,
                              FailureBlock failure) override;
  void closeMedia(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) override;
  std::shared_ptr<MediaControl> mediaControl() override;
  int32_t mediaControlPriority() override { return CapabilityPriorityLevelNormal; }
  void playWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void pauseWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void stopWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void rewindWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void fastForwardWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void seek(double position, SuccessBlock success, FailureBlock failure) override;
  void getDurationWithSuccess(MediaDurationSuccessBlock success, FailureBlock failure) override;
  void getPositionWithSuccess(MediaPositionSuccessBlock success, FailureBlock failure) override;
  void getMediaMetaDataWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void getPlayStateWithSuccess(MediaPlayStateSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock success,
                                                       FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeMediaInfoWithSuccess(SuccessBlock success, FailureBlock failure) override;
  std::shared_ptr<VolumeControl> volumeControl() override;
  int32_t volumeControlPriority() override { return CapabilityPriorityLevelHigh; }
  void volumeUpWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void volumeDownWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void getVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) override;
  void setVolume(float volume, SuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) override;
  void getMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) override;
  void setMute(bool mute, SuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) override;

  // The event server's address and port: every address at 8080 unless tests move it.
  static void setEventServerEndpointForTesting(std::string address, uint16_t port);
  // The request time-out (30 s); tests shorten it, nothing else changes it.
  static void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);

 private:
  friend struct NetcastEventSink;
  std::shared_ptr<NetcastTVService> self();
  std::shared_ptr<dispatch::OperationQueue> commandQueue();
  // Sends one UDAP request: `tail` is the path and query; the payload an envelope or none
  // (a GET). How the reply is read follows from the request (`netcast::reply_kind_for`).
  void send(const std::string& tail, const std::string& method, const std::optional<std::string>& envelope,
            SuccessBlock success, FailureBlock failure);
  void post(const std::string& path, const std::string& envelope, SuccessBlock success, FailureBlock failure);
  void query(const std::string& tail, SuccessBlock success, FailureBlock failure);
  void hConnectSuccess();
  void hAppDidEnterBackground();
  void hAppDidBecomeActive();
  void observeApplicationState();
  void stopObservingApplicationState();
  void handleEvent(const netcast::Event& event);
  void alertAnswered(long buttonIndex, const std::string& text);
  // The DLNA service's face for media calls; none (and the failure told 1100) without one.
  template <typename Face>
  std::shared_ptr<Face> dlnaFace(const FailureBlock& failure);

  std::string commandURL_;
  DeviceServicePtr dlnaService_;
  DeviceServicePtr dialService_;
  std::shared_ptr<DeviceServiceReachability> serviceReachability_;
  std::shared_ptr<PairingAlert> pairingAlert_;
  bool reconnectOnWake_ = false;
  bool observingApplication_ = false;
  std::string keyboardString_;
  std::map<std::string, ServiceSubscriptionPtr> subscribed_;
  std::shared_ptr<net::HttpServer> subscriptionServer_;
  std::shared_ptr<dispatch::OperationQueue> commandQueue_;
  double mouseDx_ = 0;
  double mouseDy_ = 0;
  bool mouseIsMoving_ = false;
  bool mouseVisible_ = false;
};

}  // namespace pavonar::services
