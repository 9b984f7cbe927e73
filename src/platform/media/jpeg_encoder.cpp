#include "platform/media/jpeg_encoder.h"

#include <algorithm>
#include <cmath>

#include <turbojpeg.h>

namespace pavonar::media {

int jpeg_quality(float quality) {
  if (!(quality >= 0.0f)) return 50;  // NaN
  return std::clamp(int(std::lround(quality * 100.0f)), 1, 100);
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (output_) tjFree(output_);
  if (handle_) tjDestroy(handle_);
}

const char* JpegEncoder::last_error() const { return tjGetErrorStr2(handle_); }

bool JpegEncoder::reserve(int width, int height) {
  const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
  if (needed == static_cast<unsigned long>(-1)) return false;
  if (needed <= capacity_) return true;
  if (output_) tjFree(output_);
  output_ = tjAlloc(int(needed));
  capacity_ = output_ ? needed : 0;
  return output_ != nullptr;
}

foundation::DataPtr JpegEncoder::encode(const PixelBuffer& image, int quality) {
  if (!handle_ || !reserve(image.width(), image.height())) return nullptr;
  // The compressor writes into our buffer (never reallocating it); the default compression
  // DCT is already libjpeg-turbo's fast one.
  const int flags = TJFLAG_NOREALLOC;
  unsigned long size = capacity_;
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
  if (result != 0) return nullptr;
  return std::make_shared<const foundation::Data>(output_, output_ + size);
}

}  // namespace pavonar::media
