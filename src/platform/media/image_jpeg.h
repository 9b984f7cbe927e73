#pragma once
// The JPEG representation of an image (4:2:0, full-range YCbCr as JPEG expects).

#include "platform/foundation/data.h"
#include "platform/media/image.h"

namespace pavonar::media {

// `compression_quality` 0…1; nullptr when the image cannot be encoded. Safe from any thread;
// calls share one encoder and its buffers, so repeated calls allocate only the result.
foundation::DataPtr jpeg_representation(const Image& image, float compression_quality);

}  // namespace pavonar::media
