#pragma once
// TurboJPEG compression with a handle and an output buffer kept between frames; each
// encoded picture is copied once into the immutable shared buffer that readers hold.

#include "platform/foundation/data.h"
#include "platform/media/pixel_buffer.h"

namespace pavonar::media {

// Quality 0…1 (compression sessions, JPEG of an image) as the encoder's 1…100 scale.
int jpeg_quality(float quality);

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // 4:2:0 JPEG of a yuv420_full or BGRA buffer; nullptr for other formats or when the
  // encoder fails (see last_error()).
  foundation::DataPtr encode(const PixelBuffer& image, int quality);
  const char* last_error() const;

 private:
  bool reserve(int width, int height);
  void* handle_ = nullptr;
  unsigned char* output_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace pavonar::media
