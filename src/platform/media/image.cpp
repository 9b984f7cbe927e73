/*
 * Wraps a pixel buffer in an image that shares ownership of it, once the buffer is known to exist
 * and its format to be supported.
 */
#include "platform/media/image.h"

namespace pavonar::media {

Status Image::create_from_pixel_buffer(const PixelBufferPtr& buffer, ImagePtr& image) {
  image.reset();
  if (!buffer) return kStatusParameterError;
  if (!is_supported(buffer->format())) return kStatusFormatNotSupported;
  // The image is labelled BGRX whatever the buffer's format, so code reading samples must ask
  // pixels().format().
  image = wrap(buffer, ColorSpace::srgb, kBitmapInfoBGRX);
  return kStatusOk;
}

ImagePtr Image::wrap(PixelBufferPtr pixels, ColorSpace color_space, uint32_t bitmap_info) {
  if (!pixels) return nullptr;
  auto image = std::make_shared<Image>(MadeHere{});  // one allocation per image
  image->pixels_ = std::move(pixels);
  image->color_space_ = color_space;
  image->bitmap_info_ = bitmap_info;
  return image;
}

}  // namespace pavonar::media
