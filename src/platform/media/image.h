#pragma once
// Images for drawing: an image shows the pixels of a pixel buffer without copying them and
// keeps the buffer alive, so the buffer goes back to its pool only when the image is gone.
// Images are opaque: drawing one replaces what lies under it.

#include <cstdint>
#include <memory>

#include "platform/media/pixel_buffer.h"
#include "platform/media/status.h"

namespace pavonar::media {

enum class ColorSpace { srgb };

// Bitmap information: where alpha sits and the byte order of a 32-bit pixel.
inline constexpr uint32_t kImageAlphaPremultipliedFirst = 2;
inline constexpr uint32_t kImageAlphaNoneSkipFirst = 6;
inline constexpr uint32_t kImageAlphaInfoMask = 0x1F;
inline constexpr uint32_t kBitmapByteOrder32Little = 2u << 12;
inline constexpr uint32_t kBitmapByteOrderMask = 0x7000;
// B, G, R, X in memory: what images of pixel buffers and bitmap contexts hold.
inline constexpr uint32_t kBitmapInfoBGRX = kBitmapByteOrder32Little | kImageAlphaNoneSkipFirst;

class Image;
using ImagePtr = std::shared_ptr<const Image>;

class Image {
 public:
  // An image of any supported pixel buffer. Its pixels are the buffer's: whoever fills the
  // buffer must leave it alone while an image of it is in use. kStatusParameterError for no
  // buffer, kStatusFormatNotSupported for a format drawing cannot read.
  static Status create_from_pixel_buffer(const PixelBufferPtr& buffer, ImagePtr& image);
  // Used by bitmap contexts for their own content.
  static ImagePtr wrap(PixelBufferPtr pixels, ColorSpace color_space, uint32_t bitmap_info);

  int width() const { return pixels_->width(); }
  int height() const { return pixels_->height(); }
  int bits_per_component() const { return 8; }
  int bits_per_pixel() const { return 32; }
  ColorSpace color_space() const { return color_space_; }
  uint32_t bitmap_info() const { return bitmap_info_; }
  const PixelBuffer& pixels() const { return *pixels_; }

 private:
  struct MadeHere {};

 public:
  explicit Image(MadeHere) {}  // only through the factories above

 private:
  PixelBufferPtr pixels_;
  ColorSpace color_space_ = ColorSpace::srgb;
  uint32_t bitmap_info_ = kBitmapInfoBGRX;
};

}  // namespace pavonar::media
