#pragma once
// What the media players of every service share: the media a display or play call
// describes, its first image, and the caller's display block fed from a launch object.

#include "discovery/capabilities.h"
#include "discovery/media_info.h"
#include "discovery/service_description.h"

namespace pavonar::services {

discovery::MediaInfoPtr media_info_for(const discovery::Text& url, const discovery::Text& iconURL,
                                       const discovery::Text& title, const discovery::Text& description,
                                       const discovery::Text& mimeType);

discovery::Text first_image_url(const discovery::MediaInfoPtr& info);

// Always callable; reports nothing when `success` is empty.
discovery::MediaPlayerSuccessBlock display_report(discovery::MediaPlayerDisplaySuccessBlock success);

}  // namespace pavonar::services
