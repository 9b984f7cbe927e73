/*
 * Compresses pixel buffers to 4:2:0 JPEG through one TurboJPEG handle. Both public encode calls go
 * through compress(), which grows the scratch buffer if needed, picks the TurboJPEG call by pixel
 * format and leaves the picture in output_. They then copy it out, because the next call
 * overwrites that memory. The handle and scratch buffer are used without a lock, so callers
 * sharing an encoder must serialize their calls.
 */
#include "platform/media/jpeg_encoder.h"

#include <algorithm>
#include <cmath>

#include <turbojpeg.h>

namespace pavonar::media {

int jpeg_quality(float quality) {
  // The negated test catches negative values too: -0.5 gives 50, while 0.0 passes on and is
  // clamped to 1.
  if (!(quality >= 0.0f)) return 50;  // NaN
  return std::clamp(int(std::lround(quality * 100.0f)), 1, 100);
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (output_) tjFree(output_);
  if (handle_) tjDestroy(handle_);
}

const char* JpegEncoder::last_error() const { return tjGetErrorStr2(handle_); }

std::size_t JpegEncoder::max_jpeg_size(int width, int height) {
  const unsigned long size = tjBufSize(width, height, TJSAMP_420);
  return size == static_cast<unsigned long>(-1) ? 0 : std::size_t(size);
}

bool JpegEncoder::reserve(int width, int height) {
  const unsigned long needed = max_jpeg_size(width, height);
  if (needed == 0) return false;
  if (needed <= capacity_) return true;
  // The old picture is disposable, so it is freed rather than copied. If allocation fails,
  // capacity_ drops to 0 and the next call tries again.
  if (output_) tjFree(output_);
  output_ = tjAlloc(int(needed));
  capacity_ = output_ ? needed : 0;
  return output_ != nullptr;
}

unsigned long JpegEncoder::compress(const PixelBuffer& image, int quality) {
  if (!handle_ || !reserve(image.width(), image.height())) return 0;
  // The compressor writes into our buffer of the largest JPEG's size and never reallocates
  // it; the default compression DCT is already libjpeg-turbo's fast one.
  const int flags = TJFLAG_NOREALLOC;
  // On success the compressor overwrites this with the JPEG's actual length.
  unsigned long size = capacity_;
  // Stays -1 for a format neither branch takes, which makes the function return 0.
  int result = -1;
  if (image.format() == PixelFormat::yuv420_full) {
    const unsigned char* planes[3] = {image.base_address(0), image.base_address(1),
                                      image.base_address(2)};
    const int strides[3] = {int(image.bytes_per_row(0)), int(image.bytes_per_row(1)),
                            int(image.bytes_per_row(2))};
    result = tjCompressFromYUVPlanes(handle_, planes, image.width(), strides, image.height(),
                                     TJSAMP_420, &output_, &size, quality, flags);
  } else if (image.format() == PixelFormat::bgra) {
    result = tjCompress2(handle_, image.base_address(0), image.width(), int(image.bytes_per_row(0)),
                         image.height(), TJPF_BGRA, &output_, &size, TJSAMP_420, quality, flags);
  }
  return result == 0 ? size : 0;
}

foundation::DataPtr JpegEncoder::encode(const PixelBuffer& image, int quality) {
  const unsigned long size = compress(image, quality);
  if (size == 0) return nullptr;
  return std::make_shared<const foundation::Data>(output_, output_ + size);
}

bool JpegEncoder::encode_into(const PixelBuffer& image, int quality, foundation::Data& out) {
  const unsigned long size = compress(image, quality);
  if (size == 0) return false;
  out.assign(output_, output_ + size);
  return true;
}

}  // namespace pavonar::media
