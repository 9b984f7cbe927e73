#pragma once
// Capability names and the operation sets (protocols) that services offer. Every protocol
// starts with an accessor for the object that carries out its operations and its priority:
// a device takes the control of the service with the strictly highest priority.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/app_info.h"
#include "discovery/blocks.h"
#include "discovery/launch_session.h"
#include "discovery/media_info.h"
#include "discovery/service_command.h"
#include "discovery/tv_records.h"

namespace pavonar::discovery {

enum CapabilityPriorityLevel : int32_t {
  CapabilityPriorityLevelLow = 25,
  CapabilityPriorityLevelNormal = 50,
  CapabilityPriorityLevelHigh = 75,
};

using CapabilityList = std::vector<std::string>;

bool list_contains(const CapabilityList& list, const std::string& name);

namespace capability {
// The wildcard: "Launcher.Any" matches any name containing "Launcher".
inline constexpr const char* kAny = ".Any";

inline constexpr const char* kLauncherApp = "Launcher.App";
inline constexpr const char* kLauncherAppParams = "Launcher.App.Params";
inline constexpr const char* kLauncherAppClose = "Launcher.App.Close";
inline constexpr const char* kLauncherAppList = "Launcher.App.List";
inline constexpr const char* kLauncherAppState = "Launcher.AppState";
inline constexpr const char* kLauncherAppStore = "Launcher.AppStore";
inline constexpr const char* kLauncherAppStoreParams = "Launcher.AppStore.Params";
inline constexpr const char* kLauncherBrowser = "Launcher.Browser";
inline constexpr const char* kLauncherYouTube = "Launcher.YouTube";
inline constexpr const char* kLauncherYouTubeParams = "Launcher.YouTube.Params";
inline constexpr const char* kLauncherNetflix = "Launcher.Netflix";
inline constexpr const char* kLauncherNetflixParams = "Launcher.Netflix.Params";
inline constexpr const char* kLauncherHulu = "Launcher.Hulu";

inline constexpr const char* kMediaPlayerDisplayImage = "MediaPlayer.Display.Image";
inline constexpr const char* kMediaPlayerPlayVideo = "MediaPlayer.Play.Video";
inline constexpr const char* kMediaPlayerPlayAudio = "MediaPlayer.Play.Audio";
inline constexpr const char* kMediaPlayerPlayPlaylist = "MediaPlayer.Play.Playlist";
inline constexpr const char* kMediaPlayerClose = "MediaPlayer.Close";
inline constexpr const char* kMediaPlayerMetaDataTitle = "MediaPlayer.MetaData.Title";
inline constexpr const char* kMediaPlayerMetaDataDescription = "MediaPlayer.MetaData.Description";
inline constexpr const char* kMediaPlayerMetaDataThumbnail = "MediaPlayer.MetaData.Thumbnail";
inline constexpr const char* kMediaPlayerMetaDataMimeType = "MediaPlayer.MetaData.MimeType";

inline constexpr const char* kMediaControlPlay = "MediaControl.Play";
inline constexpr const char* kMediaControlPause = "MediaControl.Pause";
inline constexpr const char* kMediaControlStop = "MediaControl.Stop";
inline constexpr const char* kMediaControlRewind = "MediaControl.Rewind";
inline constexpr const char* kMediaControlFastForward = "MediaControl.FastForward";
inline constexpr const char* kMediaControlSeek = "MediaControl.Seek";
inline constexpr const char* kMediaControlDuration = "MediaControl.Duration";
inline constexpr const char* kMediaControlPosition = "MediaControl.Position";
inline constexpr const char* kMediaControlPlayState = "MediaControl.PlayState";
inline constexpr const char* kMediaControlPlayStateSubscribe = "MediaControl.PlayState.Subscribe";
inline constexpr const char* kMediaControlMetaData = "MediaControl.MetaData";
inline constexpr const char* kMediaControlMetaDataSubscribe = "MediaControl.MetaData.Subscribe";

inline constexpr const char* kPlayListControlNext = "PlayListControl.Next";
inline constexpr const char* kPlayListControlPrevious = "PlayListControl.Previous";
inline constexpr const char* kPlayListControlJumpTrack = "PlayListControl.JumpTrack";

inline constexpr const char* kVolumeControlGet = "VolumeControl.Get";
inline constexpr const char* kVolumeControlSet = "VolumeControl.Set";
inline constexpr const char* kVolumeControlUpDown = "VolumeControl.UpDown";
inline constexpr const char* kVolumeControlSubscribe = "VolumeControl.Subscribe";
inline constexpr const char* kVolumeControlMuteGet = "VolumeControl.Mute.Get";
inline constexpr const char* kVolumeControlMuteSet = "VolumeControl.Mute.Set";
inline constexpr const char* kVolumeControlMuteSubscribe = "VolumeControl.Mute.Subscribe";

inline constexpr const char* kTextInputControlSendText = "TextInputControl.Send.Text";
inline constexpr const char* kTextInputControlSendEnter = "TextInputControl.Send.Enter";
inline constexpr const char* kTextInputControlSendDelete = "TextInputControl.Send.Delete";
inline constexpr const char* kTextInputControlSubscribe = "TextInputControl.Subscribe";

inline constexpr const char* kMouseControlConnect = "MouseControl.Connect";
inline constexpr const char* kMouseControlDisconnect = "MouseControl.Disconnect";
inline constexpr const char* kMouseControlClick = "MouseControl.Click";
inline constexpr const char* kMouseControlMove = "MouseControl.Move";
inline constexpr const char* kMouseControlScroll = "MouseControl.Scroll";

inline constexpr const char* kKeyControlUp = "KeyControl.Up";
inline constexpr const char* kKeyControlDown = "KeyControl.Down";
inline constexpr const char* kKeyControlLeft = "KeyControl.Left";
inline constexpr const char* kKeyControlRight = "KeyControl.Right";
inline constexpr const char* kKeyControlOK = "KeyControl.OK";
inline constexpr const char* kKeyControlBack = "KeyControl.Back";
inline constexpr const char* kKeyControlHome = "KeyControl.Home";
inline constexpr const char* kKeyControlSendKeyCode = "KeyControl.Send.KeyCode";

inline constexpr const char* kPowerControlOff = "PowerControl.Off";

inline constexpr const char* kTVControlChannelUp = "TVControl.Channel.Up";
inline constexpr const char* kTVControlChannelDown = "TVControl.Channel.Down";
inline constexpr const char* kTVControlChannelGet = "TVControl.Channel.Get";
inline constexpr const char* kTVControlChannelList = "TVControl.Channel.List";
inline constexpr const char* kTVControlChannelSubscribe = "TVControl.Channel.Subscribe";
inline constexpr const char* kTVControl3DGet = "TVControl.3D.Get";
inline constexpr const char* kTVControl3DSet = "TVControl.3D.Set";
inline constexpr const char* kTVControl3DSubscribe = "TVControl.3D.Subscribe";

inline constexpr const char* kExternalInputControlPickerLaunch = "ExternalInputControl.Picker.Launch";
inline constexpr const char* kExternalInputControlPickerClose = "ExternalInputControl.Picker.Close";
}  // namespace capability

class MediaControl;
class PlayListControl;
class WebAppSession;
class MediaLaunchObject;
using MediaLaunchObjectPtr = std::shared_ptr<MediaLaunchObject>;

using AppLaunchSuccessBlock = std::function<void(const LaunchSessionPtr& session)>;
using AppListSuccessBlock = std::function<void(const std::vector<AppInfoPtr>& apps)>;
using AppInfoSuccessBlock = std::function<void(const AppInfoPtr& app)>;
using AppStateSuccessBlock = std::function<void(bool running, bool visible)>;
using MediaPlayerDisplaySuccessBlock =
    std::function<void(const LaunchSessionPtr& session, const std::shared_ptr<MediaControl>& control)>;
using MediaPlayerSuccessBlock = std::function<void(const MediaLaunchObjectPtr& object)>;
using MediaPositionSuccessBlock = std::function<void(double position)>;
using MediaDurationSuccessBlock = std::function<void(double duration)>;
using MediaPlayStateSuccessBlock = std::function<void(int32_t playState)>;
using TextInputStatusInfoSuccessBlock = std::function<void(const TextInputStatusInfoPtr& info)>;
using ExternalInputListSuccessBlock = std::function<void(const std::vector<ExternalInputInfoPtr>& inputs)>;
using CurrentChannelSuccessBlock = std::function<void(const ChannelInfoPtr& channel)>;
using ChannelListSuccessBlock = std::function<void(const std::vector<ChannelInfoPtr>& channels)>;
using ProgramInfoSuccessBlock = std::function<void(const ProgramInfoPtr& program)>;
using ProgramListSuccessBlock = std::function<void(const ResponseObject& programs)>;
using BoolSuccessBlock = std::function<void(bool value)>;
using VolumeSuccessBlock = std::function<void(float volume)>;
using WebAppLaunchSuccessBlock = std::function<void(const std::shared_ptr<WebAppSession>& session)>;

// Play states reported by MediaControl.
enum MediaControlPlayState : int32_t {
  MediaControlPlayStateUnknown = 0,
  MediaControlPlayStateIdle = 1,
  MediaControlPlayStatePlaying = 2,
  MediaControlPlayStatePaused = 3,
  MediaControlPlayStateFinished = 5,
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual std::shared_ptr<Launcher> launcher() = 0;
  virtual int32_t launcherPriority() = 0;
  virtual void launchApp(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void launchAppWithInfo(const AppInfoPtr& info, AppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void launchAppWithInfo(const AppInfoPtr& info, const std::optional<std::vector<std::pair<std::string, std::string>>>& params,
                                 AppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void closeApp(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) = 0;
  virtual void getAppListWithSuccess(AppListSuccessBlock success, FailureBlock failure) = 0;
  virtual void getRunningAppWithSuccess(AppInfoSuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribeRunningAppWithSuccess(AppInfoSuccessBlock success, FailureBlock failure) = 0;
  virtual void getAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribeAppState(const LaunchSessionPtr& session, AppStateSuccessBlock success,
                                                   FailureBlock failure) = 0;
  virtual void launchAppStore(const Text& appId, AppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void launchBrowser(const Text& url, AppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void launchYouTube(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void launchYouTube(const Text& contentId, float startTime, AppLaunchSuccessBlock success,
                             FailureBlock failure) = 0;
  virtual void launchNetflix(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void launchHulu(const Text& contentId, AppLaunchSuccessBlock success, FailureBlock failure) = 0;
};

class KeyControl {
 public:
  virtual ~KeyControl() = default;
  virtual std::shared_ptr<KeyControl> keyControl() = 0;
  virtual int32_t keyControlPriority() = 0;
  virtual void upWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void downWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void leftWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void rightWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void okWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void backWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void homeWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void sendKeyCode(uint64_t keyCode, SuccessBlock success, FailureBlock failure) = 0;
};

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  virtual std::shared_ptr<MediaPlayer> mediaPlayer() = 0;
  virtual int32_t mediaPlayerPriority() = 0;
  virtual void displayImage(const Text& imageURL, const Text& iconURL, const Text& title, const Text& description,
                            const Text& mimeType, MediaPlayerDisplaySuccessBlock success, FailureBlock failure) = 0;
  virtual void displayImage(const MediaInfoPtr& mediaInfo, MediaPlayerDisplaySuccessBlock success,
                            FailureBlock failure) = 0;
  virtual void displayImageWithMediaInfo(const MediaInfoPtr& mediaInfo, MediaPlayerSuccessBlock success,
                                         FailureBlock failure) = 0;
  virtual void playMedia(const Text& mediaURL, const Text& iconURL, const Text& title, const Text& description,
                         const Text& mimeType, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                         FailureBlock failure) = 0;
  virtual void playMedia(const MediaInfoPtr& mediaInfo, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                         FailureBlock failure) = 0;
  virtual void playMediaWithMediaInfo(const MediaInfoPtr& mediaInfo, bool shouldLoop, MediaPlayerSuccessBlock success,
                                      FailureBlock failure) = 0;
  virtual void closeMedia(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) = 0;
};

// The operations after fastForward are optional: a service that lacks one reports 1100.
class MediaControl {
 public:
  virtual ~MediaControl() = default;
  virtual std::shared_ptr<MediaControl> mediaControl() = 0;
  virtual int32_t mediaControlPriority() = 0;
  virtual void playWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void pauseWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void stopWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void rewindWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void fastForwardWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void seek(double position, SuccessBlock success, FailureBlock failure);
  virtual void getDurationWithSuccess(MediaDurationSuccessBlock success, FailureBlock failure);
  virtual void getPositionWithSuccess(MediaPositionSuccessBlock success, FailureBlock failure);
  virtual void getMediaMetaDataWithSuccess(SuccessBlock success, FailureBlock failure);
  virtual void getPlayStateWithSuccess(MediaPlayStateSuccessBlock success, FailureBlock failure);
  virtual ServiceSubscriptionPtr subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock success, FailureBlock failure);
  virtual ServiceSubscriptionPtr subscribeMediaInfoWithSuccess(SuccessBlock success, FailureBlock failure);
};

class PlayListControl {
 public:
  virtual ~PlayListControl() = default;
  virtual std::shared_ptr<PlayListControl> playListControl() = 0;
  virtual int32_t playListControlPriority() = 0;
  virtual void playNextWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void playPreviousWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void jumpToTrackWithIndex(int64_t index, SuccessBlock success, FailureBlock failure) = 0;
};

class TextInputControl {
 public:
  virtual ~TextInputControl() = default;
  virtual std::shared_ptr<TextInputControl> textInputControl() = 0;
  virtual int32_t textInputControlPriority() = 0;
  virtual ServiceSubscriptionPtr subscribeTextInputStatusWithSuccess(TextInputStatusInfoSuccessBlock success,
                                                                     FailureBlock failure) = 0;
  virtual void sendText(const std::string& text, SuccessBlock success, FailureBlock failure) = 0;
  virtual void sendEnterWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void sendDeleteWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
};

class ExternalInputControl {
 public:
  virtual ~ExternalInputControl() = default;
  virtual std::shared_ptr<ExternalInputControl> externalInputControl() = 0;
  virtual int32_t externalInputControlPriority() = 0;
  virtual void launchInputPickerWithSuccess(AppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void closeInputPicker(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) = 0;
  virtual void getExternalInputListWithSuccess(ExternalInputListSuccessBlock success, FailureBlock failure) = 0;
  virtual void setExternalInput(const ExternalInputInfoPtr& input, SuccessBlock success, FailureBlock failure) = 0;
};

class TVControl {
 public:
  virtual ~TVControl() = default;
  virtual std::shared_ptr<TVControl> tvControl() = 0;
  virtual int32_t tvControlPriority() = 0;
  virtual void channelUpWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void channelDownWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void setChannel(const ChannelInfoPtr& channel, SuccessBlock success, FailureBlock failure) = 0;
  virtual void getCurrentChannelWithSuccess(CurrentChannelSuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribeCurrentChannelWithSuccess(CurrentChannelSuccessBlock success,
                                                                    FailureBlock failure) = 0;
  virtual void getChannelListWithSuccess(ChannelListSuccessBlock success, FailureBlock failure) = 0;
  virtual void getProgramInfoWithSuccess(ProgramInfoSuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribeProgramInfoWithSuccess(ProgramInfoSuccessBlock success,
                                                                 FailureBlock failure) = 0;
  virtual void getProgramListWithSuccess(ProgramListSuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribeProgramListWithSuccess(ProgramListSuccessBlock success,
                                                                 FailureBlock failure) = 0;
  virtual void get3DEnabledWithSuccess(BoolSuccessBlock success, FailureBlock failure) = 0;
  virtual void set3DEnabled(bool enabled, SuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribe3DEnabledWithSuccess(BoolSuccessBlock success, FailureBlock failure) = 0;
};

class VolumeControl {
 public:
  virtual ~VolumeControl() = default;
  virtual std::shared_ptr<VolumeControl> volumeControl() = 0;
  virtual int32_t volumeControlPriority() = 0;
  virtual void volumeUpWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void volumeDownWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void getVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) = 0;
  virtual void setVolume(float volume, SuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribeVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) = 0;
  virtual void getMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) = 0;
  virtual void setMute(bool mute, SuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribeMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) = 0;
};

class MouseControl {
 public:
  virtual ~MouseControl() = default;
  virtual std::shared_ptr<MouseControl> mouseControl() = 0;
  virtual int32_t mouseControlPriority() = 0;
  virtual void connectMouseWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void disconnectMouse() = 0;
  virtual void clickWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void move(double dx, double dy, SuccessBlock success, FailureBlock failure) = 0;
  virtual void scroll(double dx, double dy, SuccessBlock success, FailureBlock failure) = 0;
};

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  virtual std::shared_ptr<PowerControl> powerControl() = 0;
  virtual int32_t powerControlPriority() = 0;
  virtual void powerOffWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
  virtual void powerOnWithSuccess(SuccessBlock success, FailureBlock failure) = 0;
};

// No service offers these two; the device's accessors for them always give none.
class ToastControl {
 public:
  virtual ~ToastControl() = default;
  virtual std::shared_ptr<ToastControl> toastControl() = 0;
  virtual int32_t toastControlPriority() = 0;
};

class WebAppLauncher {
 public:
  virtual ~WebAppLauncher() = default;
  virtual std::shared_ptr<WebAppLauncher> webAppLauncher() = 0;
  virtual int32_t webAppLauncherPriority() = 0;
  virtual void launchWebApp(const std::string& webAppId, const ResponseObject& params, bool relaunchIfRunning,
                            WebAppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void joinWebApp(const LaunchSessionPtr& session, WebAppLaunchSuccessBlock success, FailureBlock failure) = 0;
  virtual void joinWebAppWithId(const std::string& webAppId, WebAppLaunchSuccessBlock success,
                                FailureBlock failure) = 0;
  virtual void closeWebApp(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) = 0;
  virtual void pinWebApp(const std::string& webAppId, SuccessBlock success, FailureBlock failure) = 0;
  virtual void unPinWebApp(const std::string& webAppId, SuccessBlock success, FailureBlock failure) = 0;
  virtual void isWebAppPinned(const std::string& webAppId, BoolSuccessBlock success, FailureBlock failure) = 0;
  virtual ServiceSubscriptionPtr subscribeIsWebAppPinned(const std::string& webAppId, BoolSuccessBlock success,
                                                         FailureBlock failure) = 0;
};

// A started media item with the controls that steer it.
class MediaLaunchObject {
 public:
  MediaLaunchObject(LaunchSessionPtr session, std::shared_ptr<MediaControl> mediaControl,
                    std::shared_ptr<PlayListControl> playListControl = nullptr)
      : session(std::move(session)), mediaControl(std::move(mediaControl)), playListControl(std::move(playListControl)) {}
  LaunchSessionPtr session;
  std::shared_ptr<MediaControl> mediaControl;
  std::shared_ptr<PlayListControl> playListControl;
};

}  // namespace pavonar::discovery
