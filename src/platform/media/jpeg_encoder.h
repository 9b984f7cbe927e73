#pragma once
// TurboJPEG compression with a handle and an output buffer kept between frames; each
// encoded picture is copied once, at its exact length, into the buffer that readers share.
//
// Why not compress straight into the shared buffer: without reallocation TurboJPEG needs a
// buffer of the largest possible JPEG (about 2.7 MB at 1280 × 720), and the shared buffers
// are std::vector, whose size must equal the JPEG's length for readers. Growing one back to
// that size before every frame zero-fills it (~30 µs) and keeps 2.7 MB resident in every
// buffer of the ring, against ~2 µs to copy a 120 KB picture from the one scratch buffer.

#include <cstddef>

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
  // The same JPEG written into `out` (which allocates nothing when its capacity suffices).
  // False, with `out` unchanged, on failure.
  bool encode_into(const PixelBuffer& image, int quality, foundation::Data& out);
  const char* last_error() const;

  // The largest JPEG of a width × height picture; 0 when the size is out of range.
  static std::size_t max_jpeg_size(int width, int height);

 private:
  bool reserve(int width, int height);
  // Into the encoder's own buffer; the JPEG's length, or 0 on failure.
  unsigned long compress(const PixelBuffer& image, int quality);
  void* handle_ = nullptr;
  unsigned char* output_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace pavonar::media
