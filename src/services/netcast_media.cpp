// The Netcast service's media player, media control and volume: media through the device's
// DLNA renderer under the TV's media-sharing name, transport keys, volume and mute as UDAP
// keys, and the volume query.
#include "discovery/discovery_manager.h"
#include "discovery/tellmark_error.h"
#include "services/netcast_envelopes.h"
#include "services/media_player_blocks.h"
#include "services/netcast_tv_service.h"

namespace pavonar::services {
namespace {

constexpr uint64_t kKeyVolumeUp = 24;
constexpr uint64_t kKeyVolumeDown = 25;
constexpr uint64_t kKeyMute = 26;
constexpr uint64_t kKeyPlay = 33;
constexpr uint64_t kKeyPause = 34;
constexpr uint64_t kKeyStop = 35;
constexpr uint64_t kKeyFastForward = 36;
constexpr uint64_t kKeyRewind = 37;

const std::string& volume_query() {
  static const std::string query = std::string(netcast::kDataPath) + "?target=volume_info";
  return query;
}

// Media sessions carry the TV's media-sharing name, so closing one needs no app look-up.
MediaPlayerSuccessBlock named_smart_share(MediaPlayerSuccessBlock success) {
  return [success](const MediaLaunchObjectPtr& object) {
    if (object && object->session) {
      object->session->setAppId(std::string(netcast::kSmartShare));
      object->session->setName(std::string(netcast::kSmartShare));
    }
    if (success) success(object);
  };
}

}  // namespace

template <typename Face>
std::shared_ptr<Face> NetcastTVService::dlnaFace(const FailureBlock& failure) {
  auto face = std::dynamic_pointer_cast<Face>(dlnaService());
  if (!face) fail_with(failure, TellmarkErrorNotSupported);
  return face;
}

std::shared_ptr<MediaPlayer> NetcastTVService::mediaPlayer() { return self(); }
std::shared_ptr<VolumeControl> NetcastTVService::volumeControl() { return self(); }

std::shared_ptr<MediaControl> NetcastTVService::mediaControl() {
  if (DiscoveryManager::sharedManager()->pairingLevel() != 0) return self();
  auto dlna = std::dynamic_pointer_cast<MediaControl>(dlnaService());
  return dlna ? dlna->mediaControl() : nullptr;
}

// ---- Media player ----

void NetcastTVService::displayImage(const Text& imageURL, const Text& iconURL, const Text& title,
                                    const Text& description, const Text& mimeType,
                                    MediaPlayerDisplaySuccessBlock success, FailureBlock failure) {
  displayImageWithMediaInfo(media_info_for(imageURL, iconURL, title, description, mimeType),
                            display_report(std::move(success)), std::move(failure));
}

void NetcastTVService::displayImage(const MediaInfoPtr& info, MediaPlayerDisplaySuccessBlock success,
                                    FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid MediaInfo object");
  displayImage(info->url(), first_image_url(info), info->title(), info->description(), info->mimeType(),
               std::move(success), std::move(failure));
}

void NetcastTVService::displayImageWithMediaInfo(const MediaInfoPtr& info, MediaPlayerSuccessBlock success,
                                                 FailureBlock failure) {
  auto dlna = dlnaFace<MediaPlayer>(failure);
  if (!dlna) return;
  dlna->mediaPlayer()->displayImageWithMediaInfo(info, named_smart_share(std::move(success)), std::move(failure));
}

void NetcastTVService::playMedia(const Text& mediaURL, const Text& iconURL, const Text& title,
                                 const Text& description, const Text& mimeType, bool shouldLoop,
                                 MediaPlayerDisplaySuccessBlock success, FailureBlock failure) {
  playMediaWithMediaInfo(media_info_for(mediaURL, iconURL, title, description, mimeType), shouldLoop,
                         display_report(std::move(success)), std::move(failure));
}

void NetcastTVService::playMedia(const MediaInfoPtr& info, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                                 FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid MediaInfo object");
  playMedia(info->url(), first_image_url(info), info->title(), info->description(), info->mimeType(), shouldLoop,
            std::move(success), std::move(failure));
}

void NetcastTVService::playMediaWithMediaInfo(const MediaInfoPtr& info, bool shouldLoop,
                                              MediaPlayerSuccessBlock success, FailureBlock failure) {
  auto dlna = dlnaFace<MediaPlayer>(failure);
  if (!dlna) return;
  dlna->mediaPlayer()->playMediaWithMediaInfo(info, shouldLoop, named_smart_share(std::move(success)),
                                              std::move(failure));
}

void NetcastTVService::closeMedia(const LaunchSessionPtr& session, SuccessBlock success, FailureBlock failure) {
  if (auto dlna = dlnaFace<MediaPlayer>(failure)) dlna->mediaPlayer()->closeMedia(session, std::move(success), std::move(failure));
}

// ---- Media control ----

void NetcastTVService::playWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyPlay, std::move(s), std::move(f)); }
void NetcastTVService::pauseWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyPause, std::move(s), std::move(f)); }
void NetcastTVService::stopWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyStop, std::move(s), std::move(f)); }
void NetcastTVService::rewindWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyRewind, std::move(s), std::move(f)); }
void NetcastTVService::fastForwardWithSuccess(SuccessBlock s, FailureBlock f) {
  sendKeyCode(kKeyFastForward, std::move(s), std::move(f));
}

void NetcastTVService::seek(double position, SuccessBlock success, FailureBlock failure) {
  if (auto dlna = dlnaFace<MediaControl>(failure)) dlna->seek(position, std::move(success), std::move(failure));
}

void NetcastTVService::getDurationWithSuccess(MediaDurationSuccessBlock success, FailureBlock failure) {
  if (auto dlna = dlnaFace<MediaControl>(failure)) dlna->getDurationWithSuccess(std::move(success), std::move(failure));
}

void NetcastTVService::getPositionWithSuccess(MediaPositionSuccessBlock success, FailureBlock failure) {
  if (auto dlna = dlnaFace<MediaControl>(failure)) dlna->getPositionWithSuccess(std::move(success), std::move(failure));
}

void NetcastTVService::getMediaMetaDataWithSuccess(SuccessBlock success, FailureBlock failure) {
  if (auto dlna = dlnaFace<MediaControl>(failure)) {
    dlna->getMediaMetaDataWithSuccess(std::move(success), std::move(failure));
  }
}

void NetcastTVService::getPlayStateWithSuccess(MediaPlayStateSuccessBlock success, FailureBlock failure) {
  if (auto dlna = dlnaFace<MediaControl>(failure)) dlna->getPlayStateWithSuccess(std::move(success), std::move(failure));
}

ServiceSubscriptionPtr NetcastTVService::subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock success,
                                                                       FailureBlock failure) {
  auto dlna = dlnaFace<MediaControl>(failure);
  return dlna ? dlna->subscribePlayStateWithSuccess(std::move(success), std::move(failure)) : nullptr;
}

ServiceSubscriptionPtr NetcastTVService::subscribeMediaInfoWithSuccess(SuccessBlock success, FailureBlock failure) {
  auto dlna = dlnaFace<MediaControl>(failure);
  return dlna ? dlna->subscribeMediaInfoWithSuccess(std::move(success), std::move(failure)) : nullptr;
}

// ---- Volume ----

void NetcastTVService::volumeUpWithSuccess(SuccessBlock s, FailureBlock f) {
  sendKeyCode(kKeyVolumeUp, std::move(s), std::move(f));
}

void NetcastTVService::volumeDownWithSuccess(SuccessBlock s, FailureBlock f) {
  sendKeyCode(kKeyVolumeDown, std::move(s), std::move(f));
}

void NetcastTVService::getVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) {
  query(volume_query(),
        [success](const ResponseObject& reply) {
          const auto level = netcast::integer_value(netcast::text_at(reply, {"envelope", "dataList", "data", "level"}));
          if (success) success(static_cast<float>(static_cast<double>(level) / 100.0));
        },
        failure);
}

void NetcastTVService::getMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) {
  query(volume_query(),
        [success](const ResponseObject& reply) {
          if (success) success(netcast::bool_value(netcast::text_at(reply, {"envelope", "dataList", "data", "mute"})));
        },
        failure);
}

void NetcastTVService::setMute(bool mute, SuccessBlock success, FailureBlock failure) {
  std::weak_ptr<NetcastTVService> weak = self();
  getMuteWithSuccess(
      [weak, mute, success, failure](bool current) {
        if (current == mute) {
          if (success) success(nullptr);
          return;
        }
        // The TV knows only a toggle.
        if (auto self = weak.lock()) self->sendKeyCode(kKeyMute, success, failure);
      },
      failure);
}

void NetcastTVService::setVolume(float volume, SuccessBlock success, FailureBlock failure) {
  if (auto dlna = dlnaFace<VolumeControl>(failure)) dlna->setVolume(volume, std::move(success), std::move(failure));
}

ServiceSubscriptionPtr NetcastTVService::subscribeVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) {
  auto dlna = dlnaFace<VolumeControl>(failure);
  return dlna ? dlna->subscribeVolumeWithSuccess(std::move(success), std::move(failure)) : nullptr;
}

ServiceSubscriptionPtr NetcastTVService::subscribeMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) {
  auto dlna = dlnaFace<VolumeControl>(failure);
  return dlna ? dlna->subscribeMuteWithSuccess(std::move(success), std::move(failure)) : nullptr;
}

}  // namespace pavonar::services
