#pragma once
// The service for UPnP AV media renderers (DLNA TVs and receivers): shows an image or plays
// an audio or video URL, steers playback, reads transport state, position, duration and
// track metadata, reads and sets volume and mute, all over SOAP; and follows the renderer's
// state through GENA event subscriptions delivered to its event receiver.
//
// Used on the main thread; every reply reaches its block on the main queue (argument errors
// and unsupported operations fail at once, on the caller's thread). A renderer's answer
// counts as success only when it is a SOAP envelope holding the action's response; a fault,
// an error status, HTML or nothing goes to the failure block.
//
// Made with DeviceService::deviceServiceWithClass(DLNAService::serviceClass(), config), then
// setServiceDescription with a description that carries the device description XML and its
// service list (as discovery makes them). Never made from the stored form.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "discovery/capabilities.h"
#include "discovery/device_service.h"
#include "discovery/service_command.h"
#include "platform/dispatch/main_loop.h"
#include "services/dlna_soap.h"
#include "services/watched_device_service.h"

namespace pavonar::services {

using namespace discovery;  // the device layer's vocabulary

class DLNAHTTPServer;

class DLNAService : public WatchedDeviceService,
                    public ServiceCommandDelegate,
                    public MediaPlayer,
                    public MediaControl,
                    public VolumeControl,
                    public PlayListControl {
 public:
  static const DeviceServiceClass& serviceClass();
  static nlohmann::ordered_json discoveryParameters();

  const char* className() const override { return "DLNAService"; }
  void updateCapabilities() override;
  ServiceDescriptionPtr serviceDescription() const override { return serviceDescription_; }
  // Keeps the description and derives the control and event URLs from its service list.
  void setServiceDescription(const ServiceDescriptionPtr& description) override;
  void updateControlURLs();

  // Watchdog on the AVTransport control URL, then the event receiver and the subscriptions.
  void connect() override;

  // The SOAP transport of every action.
  std::optional<int32_t> sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                     const Text& url) override;
  // Caller subscriptions (play state, metadata, volume, mute) come and go through here.
  std::optional<int32_t> sendSubscription(const ServiceSubscriptionPtr& subscription, int32_t type,
                                          const ResponseObject& payload, const Text& url, int32_t callId) override;

  // MediaPlayer.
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

  // MediaControl.
  std::shared_ptr<MediaControl> mediaControl() override;
  int32_t mediaControlPriority() override { return CapabilityPriorityLevelNormal; }
  void playWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void pauseWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void stopWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void rewindWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void fastForwardWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void seek(double position, SuccessBlock success, FailureBlock failure) override;
  void getPlayStateWithSuccess(MediaPlayStateSuccessBlock success, FailureBlock failure) override;
  void getPositionInfoWithSuccess(SuccessBlock success, FailureBlock failure);
  void getDurationWithSuccess(MediaDurationSuccessBlock success, FailureBlock failure) override;
  void getPositionWithSuccess(MediaPositionSuccessBlock success, FailureBlock failure) override;
  void getMediaMetaDataWithSuccess(SuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock success,
                                                       FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeMediaInfoWithSuccess(SuccessBlock success, FailureBlock failure) override;

  // PlayListControl.
  std::shared_ptr<PlayListControl> playListControl() override;
  int32_t playListControlPriority() override { return CapabilityPriorityLevelNormal; }
  void playNextWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void playPreviousWithSuccess(SuccessBlock success, FailureBlock failure) override;
  // `index` counts from 0.
  void jumpToTrackWithIndex(int64_t index, SuccessBlock success, FailureBlock failure) override;

  // VolumeControl (volumes from 0.0 to 1.0).
  std::shared_ptr<VolumeControl> volumeControl() override;
  int32_t volumeControlPriority() override { return CapabilityPriorityLevelNormal; }
  void volumeUpWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void volumeDownWithSuccess(SuccessBlock success, FailureBlock failure) override;
  void getVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) override;
  void setVolume(float volume, SuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) override;
  void getMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) override;
  void setMute(bool mute, SuccessBlock success, FailureBlock failure) override;
  ServiceSubscriptionPtr subscribeMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) override;

  // Event subscriptions of every service in the description's list: subscribe (renewed
  // every 150 s while a renewal succeeds), renew, cancel.
  void subscribeServices();
  void resubscribeSubscriptions();
  void unsubscribeServices();
  // The integer "val" of Event/InstanceID/<key> for `channel` in an event; -1 when absent.
  static long valueForVolumeKey(const std::string& key, const std::string& channel, const ResponseObject& event);

  // The delegate of the four reading actions; the service itself when unset.
  void setServiceCommandDelegate(const std::shared_ptr<ServiceCommandDelegate>& delegate) {
    serviceCommandDelegate_ = delegate;
  }

  const Text& avTransportControlURL() const { return avTransportControlURL_; }
  const Text& avTransportEventURL() const { return avTransportEventURL_; }
  const Text& renderingControlControlURL() const { return renderingControlControlURL_; }
  const Text& renderingControlEventURL() const { return renderingControlEventURL_; }
  const std::shared_ptr<DLNAHTTPServer>& httpServer() const { return httpServer_; }
  // Subscription ids by service id, as the renderer gave them.
  const std::map<std::string, std::string>& httpServerSessionIds() const { return httpServerSessionIds_; }

  // Renewals the renderer accepted so far (read on the main thread; for tests and diagnostics).
  int renewalsAccepted() const { return renewalsAccepted_; }

  // Renewal interval (150 s); tests shorten it, nothing else changes it.
  static void setRenewalIntervalForTesting(std::chrono::milliseconds interval);

 private:
  std::string reachabilityURL() const override { return avTransportControlURL_.value_or(""); }
  std::shared_ptr<DLNAService> self();
  std::shared_ptr<ServiceCommandDelegate> readingDelegate();
  // "host:port" of the description's command URL.
  std::string commandHostAndPort() const;
  void sendAction(const std::shared_ptr<ServiceCommandDelegate>& delegate, const Text& url, const char* serviceType,
                  const char* action, const dlna::SoapArguments& arguments, SuccessBlock success,
                  FailureBlock failure, bool standalone = false);
  void avTransport(const char* action, dlna::SoapArguments arguments, SuccessBlock success, FailureBlock failure);
  void renderingControl(const char* action, dlna::SoapArguments arguments, SuccessBlock success,
                        FailureBlock failure);
  void setTransportURIAndPlay(const std::string& url, const std::string& metadata, MediaPlayerSuccessBlock success,
                              FailureBlock failure);
  void stepVolume(bool up, SuccessBlock success, FailureBlock failure);
  ServiceSubscriptionPtr follow(const Text& eventURL, SuccessBlock onEvent, FailureBlock failure);
  // The subscription URL of one service-list entry, or none.
  std::optional<std::string> eventSubscriptionURL(const nlohmann::ordered_json& entry) const;
  void scheduleRenewal();
  void cancelRenewals();

  ServiceDescriptionPtr serviceDescription_;
  Text avTransportControlURL_;
  Text avTransportEventURL_;
  Text renderingControlControlURL_;
  Text renderingControlEventURL_;
  std::shared_ptr<DLNAHTTPServer> httpServer_;
  std::map<std::string, std::string> httpServerSessionIds_;
  std::weak_ptr<ServiceCommandDelegate> serviceCommandDelegate_;
  std::vector<dispatch::TimerPtr> renewals_;
  int renewalsAccepted_ = 0;
  // Counts subscribe and cancel runs: an answer of an older run schedules no renewal.
  int subscriptionRun_ = 0;
};

}  // namespace pavonar::services
