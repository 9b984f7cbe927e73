#include "services/media_player_blocks.h"

namespace pavonar::services {

using namespace discovery;

MediaInfoPtr media_info_for(const Text& url, const Text& iconURL, const Text& title, const Text& description,
                            const Text& mimeType) {
  auto info = MediaInfo::initWithURL(url.value_or(""), mimeType.value_or(""));
  info->setUrl(url);
  info->setMimeType(mimeType);
  info->setTitle(title);
  info->setDescription(description);
  info->addImage(ImageInfo::initWithURL(iconURL.value_or(""), ImageInfo::ImageTypeThumb));
  return info;
}

Text first_image_url(const MediaInfoPtr& info) {
  return info && !info->images().empty() && info->images().front() ? info->images().front()->url() : std::nullopt;
}

MediaPlayerSuccessBlock display_report(MediaPlayerDisplaySuccessBlock success) {
  return [success](const MediaLaunchObjectPtr& object) {
    if (success) success(object ? object->session : nullptr, object ? object->mediaControl : nullptr);
  };
}

}  // namespace pavonar::services
