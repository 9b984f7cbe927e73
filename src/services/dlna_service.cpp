#include "services/dlna_service.h"

#include "discovery/tellmark_error.h"
#include "discovery/url_text.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"
#include "platform/foundation/xml_dictionary.h"
#include "services/dlna_http_server.h"
#include "services/media_player_blocks.h"

namespace pavonar::services {
namespace {

using json = nlohmann::ordered_json;
using dlna::kAVTransportType;
using dlna::kRenderingControlType;

constexpr double kSoapTimeout = 30.0;
// Replies are small; a renderer that sends more is not answering the action.
constexpr std::size_t kMaximumReplySize = 1 << 20;

void fail_on_main(const FailureBlock& failure, int32_t code, std::string details) {
  if (!failure) return;
  dispatch::dispatch_on_main([failure, code, details = std::move(details)] { fail_with(failure, code, details); });
}

// "Play" of the SOAPAction value "\"urn:...:AVTransport:1#Play\"".
std::string action_of(const std::string& soapAction) {
  const auto hash = soapAction.rfind('#');
  if (hash == std::string::npos) return {};
  std::string action = soapAction.substr(hash + 1);
  if (!action.empty() && action.back() == '"') action.pop_back();
  return action;
}

}  // namespace

const DeviceServiceClass& DLNAService::serviceClass() {
  // Not registered by name: a DLNA service is never made from the stored form.
  static const DeviceServiceClass cls{"DLNAService", [] { return allocate_service<DLNAService>(); },
                                      &DLNAService::discoveryParameters};
  return cls;
}

json DLNAService::discoveryParameters() {
  return {{"serviceId", "DLNA"},
          {"ssdp",
           {{"filter", "urn:schemas-upnp-org:device:MediaRenderer:1"},
            {"requiredServices", json::array({kAVTransportType, kRenderingControlType})}}}};
}

std::shared_ptr<DLNAService> DLNAService::self() {
  return std::static_pointer_cast<DLNAService>(shared_from_this());
}

void DLNAService::updateCapabilities() {
  using namespace capability;
  setCapabilities({
      kMediaPlayerDisplayImage,  kMediaPlayerPlayVideo,       kMediaPlayerPlayAudio,   kMediaPlayerPlayPlaylist,
      kMediaPlayerClose,         kMediaPlayerMetaDataTitle,   kMediaPlayerMetaDataMimeType,
      kMediaControlPlay,         kMediaControlPause,          kMediaControlStop,       kMediaControlSeek,
      kMediaControlPosition,     kMediaControlDuration,       kMediaControlPlayState,
      kMediaControlPlayStateSubscribe, kMediaControlMetaData, kMediaControlMetaDataSubscribe,
      kPlayListControlNext,      kPlayListControlPrevious,    kPlayListControlJumpTrack,
      kVolumeControlGet,         kVolumeControlSet,           kVolumeControlUpDown,    kVolumeControlSubscribe,
      kVolumeControlMuteGet,     kVolumeControlMuteSet,       kVolumeControlMuteSubscribe,
  });
}

void DLNAService::setServiceDescription(const ServiceDescriptionPtr& description) {
  serviceDescription_ = description;
  if (description && description->locationXML()) {
    updateControlURLs();
    if (!httpServer_) httpServer_ = DLNAHTTPServer::make();
  } else {
    avTransportControlURL_.reset();
    renderingControlControlURL_.reset();
  }
}

std::string DLNAService::commandHostAndPort() const {
  const auto description = serviceDescription_;
  if (!description || !description->commandURL()) return {};
  return url_authority(*description->commandURL()).value_or("");
}

void DLNAService::updateControlURLs() {
  const auto description = serviceDescription_;
  if (!description || !description->serviceList().is_array()) return;
  const std::string base = "http://" + commandHostAndPort();
  for (const auto& entry : description->serviceList()) {
    const auto id = dlna::child_text(entry, "serviceId");
    if (!id) continue;
    const auto control = dlna::child_text(entry, "controlURL");
    const auto event = dlna::child_text(entry, "eventSubURL");
    const auto url = [&](const std::optional<std::string>& path) -> Text {
      return path ? Text(base + *path) : std::nullopt;
    };
    if (id->find(":AVTransport") != std::string::npos) {
      avTransportControlURL_ = url(control);
      avTransportEventURL_ = url(event);
    } else if (id->find(":RenderingControl") != std::string::npos) {
      renderingControlControlURL_ = url(control);
      renderingControlEventURL_ = url(event);
    }
  }
}

void DLNAService::connect() {
  WatchedDeviceService::connect();
  if (!httpServer_) httpServer_ = DLNAHTTPServer::make();
  httpServer_->start();
  // A receiver that cannot listen has said so; subscribing would only send events nowhere.
  if (httpServer_->isRunning()) subscribeServices();
}

// ---- SOAP transport

std::optional<int32_t> DLNAService::sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                                const Text& url) {
  const std::string soapAction = payload.is_object() && payload.contains("SOAPAction") &&
                                         payload["SOAPAction"].is_string()
                                     ? payload["SOAPAction"].get<std::string>()
                                     : std::string();
  const std::string body = payload.is_object() && payload.contains("XMLData") && payload["XMLData"].is_string()
                               ? payload["XMLData"].get<std::string>()
                               : std::string();
  foundation::URLRequest request;
  request.url = url.value_or("");
  request.http_method = "POST";
  request.cache_policy = foundation::URLCachePolicy::reload_ignoring_local_cache_data;
  request.timeout_interval = kSoapTimeout;
  request.deadline_interval = 2 * kSoapTimeout;
  request.same_host_redirects_only = true;
  request.maximum_body_size = kMaximumReplySize;
  request.set_value("text/xml;charset=\"utf-8\"", "Content-Type");
  request.set_value(std::to_string(body.size()), "Content-Length");
  request.set_value(soapAction, "SOAPAction");
  request.body = body;
  const std::string expected = action_of(soapAction) + "Response";
  foundation::url_loading::send_async(
      std::move(request), dispatch::main_queue(),
      [command, expected](foundation::HTTPURLResponsePtr response, foundation::DataPtr data,
                          foundation::ErrorPtr error) {
        if (error) {
          if (const auto& failure = command->callbackError()) failure(error);
          return;
        }
        const std::string text = data ? std::string(data->begin(), data->end()) : std::string();
        const auto reply = foundation::xml_to_dictionary(text);
        const long status = response ? response->status_code : 0;
        std::optional<std::string> problem;
        if (const auto fault = reply ? dlna::fault_description(*reply) : std::nullopt) {
          problem = *fault;
        } else if (status < 200 || status > 299) {
          problem = "HTTP status " + std::to_string(status) + " without a SOAP fault";
        } else if (!reply || !dlna::response_element(*reply, expected)) {
          problem = "The renderer's answer holds no " + expected;
        }
        if (problem) return fail_with(command->callbackError(), TellmarkErrorApi, *problem);
        if (const auto& success = command->callbackComplete()) success(*reply);
      });
  return 0;
}

std::shared_ptr<ServiceCommandDelegate> DLNAService::readingDelegate() {
  if (auto delegate = serviceCommandDelegate_.lock()) return delegate;
  return self();
}

void DLNAService::sendAction(const std::shared_ptr<ServiceCommandDelegate>& delegate, const Text& url,
                             const char* serviceType, const char* action, const dlna::SoapArguments& arguments,
                             SuccessBlock success, FailureBlock failure, bool standalone) {
  if (!url) {
    return fail_on_main(failure, TellmarkErrorGeneric,
                        std::string("The renderer's description names no control URL for ") + serviceType);
  }
  const json payload = {{"SOAPAction", dlna::soap_action(serviceType, action)},
                        {"XMLData", dlna::soap_envelope(serviceType, action, arguments, standalone)}};
  auto command = ServiceCommand::commandWithDelegate(delegate, url, payload);
  command->setCallbackComplete(std::move(success));
  command->setCallbackError(std::move(failure));
  command->send();
}

void DLNAService::avTransport(const char* action, dlna::SoapArguments arguments, SuccessBlock success,
                              FailureBlock failure) {
  sendAction(self(), avTransportControlURL_, kAVTransportType, action, arguments, std::move(success),
             std::move(failure));
}

void DLNAService::renderingControl(const char* action, dlna::SoapArguments arguments, SuccessBlock success,
                                   FailureBlock failure) {
  sendAction(self(), renderingControlControlURL_, kRenderingControlType, action, arguments, std::move(success),
             std::move(failure));
}

// ---- MediaPlayer

std::shared_ptr<MediaPlayer> DLNAService::mediaPlayer() { return self(); }

void DLNAService::displayImage(const Text& imageURL, const Text& iconURL, const Text& title, const Text& description,
                               const Text& mimeType, MediaPlayerDisplaySuccessBlock success, FailureBlock failure) {
  displayImageWithMediaInfo(media_info_for(imageURL, iconURL, title, description, mimeType),
                            display_report(std::move(success)), std::move(failure));
}

void DLNAService::displayImage(const MediaInfoPtr& info, MediaPlayerDisplaySuccessBlock success,
                               FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You need to provide a media item");
  displayImage(info->url(), first_image_url(info), info->title(), info->description(), info->mimeType(),
               std::move(success), std::move(failure));
}

void DLNAService::displayImageWithMediaInfo(const MediaInfoPtr& info, MediaPlayerSuccessBlock success,
                                            FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You need to provide a media item");
  const std::string url = info->url().value_or("");
  setTransportURIAndPlay(url, dlna::didl_image(info->title().value_or(""), info->mimeType().value_or(""), url),
                         std::move(success), std::move(failure));
}

void DLNAService::playMedia(const Text& mediaURL, const Text& iconURL, const Text& title, const Text& description,
                            const Text& mimeType, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                            FailureBlock failure) {
  playMediaWithMediaInfo(media_info_for(mediaURL, iconURL, title, description, mimeType), shouldLoop,
                         display_report(std::move(success)), std::move(failure));
}

void DLNAService::playMedia(const MediaInfoPtr& info, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                            FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You need to provide a media item");
  playMedia(info->url(), first_image_url(info), info->title(), info->description(), info->mimeType(), shouldLoop,
            std::move(success), std::move(failure));
}

void DLNAService::playMediaWithMediaInfo(const MediaInfoPtr& info, bool /*shouldLoop*/,
                                         MediaPlayerSuccessBlock success, FailureBlock failure) {
  const auto mime = info && info->mimeType() ? dlna::media_mime_type(*info->mimeType()) : std::nullopt;
  if (!mime) {
    return fail_with(failure, TellmarkErrorArgument, "You must provide a valid mimeType (audio/*, video/*, etc");
  }
  const std::string url = info->url().value_or("");
  setTransportURIAndPlay(url,
                         dlna::didl_media(info->title().value_or(""), info->description().value_or(""), *mime, url,
                                          first_image_url(info).value_or("")),
                         std::move(success), std::move(failure));
}

void DLNAService::setTransportURIAndPlay(const std::string& url, const std::string& metadata,
                                         MediaPlayerSuccessBlock success, FailureBlock failure) {
  auto weak = std::weak_ptr<DLNAService>(self());
  auto played = [weak, success](const ResponseObject&) {
    const auto service = weak.lock();
    if (!success || !service) return;
    auto session = std::make_shared<LaunchSession>();
    session->setSessionType(LaunchSessionTypeMedia);
    session->setService(service);
    success(std::make_shared<MediaLaunchObject>(session, service, service));
  };
  sendAction(self(), avTransportControlURL_, kAVTransportType, "SetAVTransportURI",
             {{"InstanceID", "0"}, {"CurrentURI", url}, {"CurrentURIMetaData", metadata}},
             [weak, played, failure](const ResponseObject&) {
               if (const auto service = weak.lock()) service->playWithSuccess(played, failure);
             },
             failure, /*standalone=*/true);
}

void DLNAService::closeMedia(const LaunchSessionPtr&, SuccessBlock success, FailureBlock failure) {
  mediaControl()->stopWithSuccess(std::move(success), std::move(failure));
}

// ---- MediaControl

std::shared_ptr<MediaControl> DLNAService::mediaControl() { return self(); }

void DLNAService::playWithSuccess(SuccessBlock s, FailureBlock f) {
  avTransport("Play", {{"InstanceID", "0"}, {"Speed", "1"}}, std::move(s), std::move(f));
}
void DLNAService::pauseWithSuccess(SuccessBlock s, FailureBlock f) {
  avTransport("Pause", {{"InstanceID", "0"}}, std::move(s), std::move(f));
}
void DLNAService::stopWithSuccess(SuccessBlock s, FailureBlock f) {
  avTransport("Stop", {{"InstanceID", "0"}}, std::move(s), std::move(f));
}
void DLNAService::rewindWithSuccess(SuccessBlock, FailureBlock f) { fail_with(f, TellmarkErrorNotSupported); }
void DLNAService::fastForwardWithSuccess(SuccessBlock, FailureBlock f) { fail_with(f, TellmarkErrorNotSupported); }

void DLNAService::seek(double position, SuccessBlock s, FailureBlock f) {
  avTransport("Seek", {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", dlna::string_for_time(position)}},
              std::move(s), std::move(f));
}

void DLNAService::getPlayStateWithSuccess(MediaPlayStateSuccessBlock success, FailureBlock failure) {
  sendAction(readingDelegate(), avTransportControlURL_, kAVTransportType, "GetTransportInfo", {{"InstanceID", "0"}},
             [success](const ResponseObject& reply) {
               const json* answer = dlna::response_element(reply, "GetTransportInfoResponse");
               std::string state = answer ? dlna::child_text(*answer, "CurrentTransportState").value_or("") : "";
               for (auto& c : state) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
               if (success) success(dlna::play_state_for_transport_state(state));
             },
             std::move(failure));
}

void DLNAService::getPositionInfoWithSuccess(SuccessBlock success, FailureBlock failure) {
  sendAction(readingDelegate(), avTransportControlURL_, kAVTransportType, "GetPositionInfo", {{"InstanceID", "0"}},
             std::move(success), std::move(failure));
}

namespace {

std::optional<std::string> position_text(const ResponseObject& reply, const char* key) {
  const json* answer = dlna::response_element(reply, "GetPositionInfoResponse");
  return answer ? dlna::child_text(*answer, key) : std::nullopt;
}

}  // namespace

void DLNAService::getDurationWithSuccess(MediaDurationSuccessBlock success, FailureBlock failure) {
  getPositionInfoWithSuccess(
      [success](const ResponseObject& reply) {
        if (success) success(dlna::time_for_string(position_text(reply, "TrackDuration").value_or("")));
      },
      std::move(failure));
}

void DLNAService::getPositionWithSuccess(MediaPositionSuccessBlock success, FailureBlock failure) {
  getPositionInfoWithSuccess(
      [success](const ResponseObject& reply) {
        if (success) success(dlna::time_for_string(position_text(reply, "RelTime").value_or("")));
      },
      std::move(failure));
}

void DLNAService::getMediaMetaDataWithSuccess(SuccessBlock success, FailureBlock failure) {
  getPositionInfoWithSuccess(
      [success, host = commandHostAndPort()](const ResponseObject& reply) {
        const auto didl = position_text(reply, "TrackMetaData");
        if (didl && success) success(dlna::metadata_dictionary(*didl, host));
      },
      std::move(failure));
}

// ---- PlayListControl

std::shared_ptr<PlayListControl> DLNAService::playListControl() { return self(); }

void DLNAService::playNextWithSuccess(SuccessBlock s, FailureBlock f) {
  avTransport("Next", {{"InstanceID", "0"}}, std::move(s), std::move(f));
}
void DLNAService::playPreviousWithSuccess(SuccessBlock s, FailureBlock f) {
  avTransport("Previous", {{"InstanceID", "0"}}, std::move(s), std::move(f));
}
void DLNAService::jumpToTrackWithIndex(int64_t index, SuccessBlock s, FailureBlock f) {
  avTransport("Seek", {{"InstanceID", "0"}, {"Unit", "TRACK_NR"}, {"Target", std::to_string(index + 1)}},
              std::move(s), std::move(f));
}

// ---- VolumeControl

std::shared_ptr<VolumeControl> DLNAService::volumeControl() { return self(); }

void DLNAService::getVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) {
  sendAction(readingDelegate(), renderingControlControlURL_, kRenderingControlType, "GetVolume",
             {{"InstanceID", "0"}, {"Channel", "Master"}},
             [success, failure](const ResponseObject& reply) {
               const json* answer = dlna::response_element(reply, "GetVolumeResponse");
               const auto text = answer ? dlna::child_text(*answer, "CurrentVolume") : std::nullopt;
               const auto value = text ? std::optional<long>(dlna::integer_value(*text)) : std::nullopt;
               if (!value || *value == -1) {
                 return fail_with(failure, TellmarkErrorGeneric, "Could not find volume information in response");
               }
               if (success) success(static_cast<float>(*value) / 100.0f);
             },
             failure);
}

void DLNAService::setVolume(float volume, SuccessBlock s, FailureBlock f) {
  renderingControl("SetVolume",
                   {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", std::to_string(dlna::desired_volume(volume))}},
                   std::move(s), std::move(f));
}

void DLNAService::getMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) {
  sendAction(readingDelegate(), renderingControlControlURL_, kRenderingControlType, "GetMute",
             {{"InstanceID", "0"}, {"Channel", "Master"}},
             [success, failure](const ResponseObject& reply) {
               const json* answer = dlna::response_element(reply, "GetMuteResponse");
               const auto text = answer ? dlna::child_text(*answer, "CurrentMute") : std::nullopt;
               const auto value = text ? std::optional<long>(dlna::integer_value(*text)) : std::nullopt;
               if (!value || *value == -1) {
                 return fail_with(failure, TellmarkErrorGeneric, "Could not find mute information in response");
               }
               if (success) success(*value != 0);
             },
             failure);
}

void DLNAService::setMute(bool mute, SuccessBlock s, FailureBlock f) {
  renderingControl("SetMute", {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredMute", mute ? "1" : "0"}},
                   std::move(s), std::move(f));
}

void DLNAService::volumeUpWithSuccess(SuccessBlock s, FailureBlock f) { stepVolume(true, std::move(s), std::move(f)); }
void DLNAService::volumeDownWithSuccess(SuccessBlock s, FailureBlock f) {
  stepVolume(false, std::move(s), std::move(f));
}

void DLNAService::stepVolume(bool up, SuccessBlock success, FailureBlock failure) {
  auto weak = std::weak_ptr<DLNAService>(self());
  getVolumeWithSuccess(
      [weak, up, success, failure](float volume) {
        const auto service = weak.lock();
        if (!service) return;
        if (up && volume >= 1.0f) return fail_with(failure, TellmarkErrorGeneric, "Volume is already at max");
        if (!up && volume <= 0.0f) return fail_with(failure, TellmarkErrorGeneric, "Volume is already at 0");
        service->setVolume(up ? volume + 0.01f : volume - 0.01f, success, failure);
      },
      failure);
}

}  // namespace pavonar::services
