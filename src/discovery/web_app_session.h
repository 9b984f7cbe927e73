#pragma once
// A session with a web application running on a TV, as a service that launches web apps
// would hand it out. No service of this system launches web apps, so this is the abstract
// base alone: every operation that needs a web-app protocol fails with "not supported"; the
// five basic playback commands go to the media control of the session's service.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "discovery/capabilities.h"
#include "discovery/device_service.h"
#include "discovery/launch_session.h"
#include "discovery/service_command.h"

namespace pavonar::discovery {

// Listens to a web app's messages; declares no operations here.
class WebAppSessionDelegate {
 public:
  virtual ~WebAppSessionDelegate() = default;
};

using WebAppStatusBlock = std::function<void(int32_t status)>;

class WebAppSession : public std::enable_shared_from_this<WebAppSession>,
                      public ServiceCommandDelegate,
                      public MediaPlayer,
                      public MediaControl {
 public:
  // The service is held weakly.
  static std::shared_ptr<WebAppSession> initWithLaunchSession(LaunchSessionPtr launchSession,
                                                              const DeviceServicePtr& service);
  // A web-app session cannot be read back from its JSON form: always none.
  static std::shared_ptr<WebAppSession> initWithJSONObject(const nlohmann::ordered_json& object);
  // "launchSession" (when there is one) and "serviceName" (when the service is there and has
  // a description).
  nlohmann::ordered_json toJSONObject() const;

  // Calls the failure block, when there is one, at once with 1100.
  static void sendNotSupportedFailure(const FailureBlock& failure);

  // ServiceCommandDelegate: nothing is sent; the result is -1.
  std::optional<int32_t> sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                     const Text& url) override;
  std::optional<int32_t> sendAsync(const std::shared_ptr<ServiceAsyncCommand>& command, const ResponseObject& payload,
                                   const Text& url) override;
  std::optional<int32_t> sendSubscription(const ServiceSubscriptionPtr& subscription, int32_t type,
                                          const ResponseObject& payload, const Text& url, int32_t callId) override;

  // Web-app operations: not supported here.
  ServiceSubscriptionPtr subscribeWebAppStatus(WebAppStatusBlock success, FailureBlock failure);
  void connectWithSuccess(SuccessBlock success, FailureBlock failure);
  void joinWithSuccess(SuccessBlock success, FailureBlock failure);
  void disconnectFromWebApp() {}
  void sendText(const std::string& message, SuccessBlock success, FailureBlock failure);
  void sendJSON(const nlohmann::ordered_json& message, SuccessBlock success, FailureBlock failure);
  void pinWebApp(const std::string& webAppId, SuccessBlock success, FailureBlock failure);
  void unPinWebApp(const std::string& webAppId, SuccessBlock success, FailureBlock failure);
  void isWebAppPinned(const std::string& webAppId, BoolSuccessBlock success, FailureBlock failure);
  ServiceSubscriptionPtr subscribeIsWebAppPinned(const std::string& webAppId, BoolSuccessBlock success,
                                                 FailureBlock failure);
  void closeWithSuccess(SuccessBlock success, FailureBlock failure);

  // MediaPlayer: not supported.
  std::shared_ptr<MediaPlayer> mediaPlayer() override { return shared_from_this(); }
  int32_t mediaPlayerPriority() override { return CapabilityPriorityLevelLow; }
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

  // MediaControl: the five playback commands go to the service's media control; the rest
  // are not supported.
  std::shared_ptr<MediaControl> mediaControl() override { return shared_from_this(); }
  int32_t mediaControlPriority() override { return CapabilityPriorityLevelLow; }
  void playWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void pauseWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void stopWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void rewindWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void fastForwardWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void seek(double position, SuccessBlock success, FailureBlock failure) override;
  void getPlayStateWithSuccess(MediaPlayStateSuccessBlock success, FailureBlock failure) override;
  void getDurationWithSuccess(MediaDurationSuccessBlock success, FailureBlock failure) override;
  void getPositionWithSuccess(MediaPositionSuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock success,
                                                       FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeMediaInfoWithSuccess(SuccessBlock success, FailureBlock failure) override;

  const LaunchSessionPtr& launchSession() const { return launchSession_; }
  void setLaunchSession(LaunchSessionPtr session) { launchSession_ = std::move(session); }
  DeviceServicePtr service() const { return service_.lock(); }
  const std::shared_ptr<WebAppSessionDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<WebAppSessionDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  WebAppSession() = default;
  // The media control of the session's service, or none.
  std::shared_ptr<MediaControl> serviceMediaControl() const;

  LaunchSessionPtr launchSession_;
  std::weak_ptr<DeviceService> service_;
  std::shared_ptr<WebAppSessionDelegate> delegate_;
};

}  // namespace pavonar::discovery
