#include "platform/media/image_jpeg.h"

#include <mutex>

#include "platform/media/jpeg_encoder.h"
#include "platform/media/transfer_session.h"

namespace pavonar::media {

namespace {

// One encoder for the process: frames are encoded one at a time, and its output buffer
// (several megabytes) should exist once, not once per thread.
struct SharedEncoder {
  std::mutex mutex;
  JpegEncoder encoder;
  PixelTransferSessionPtr transfer = PixelTransferSession::create();
  PixelBufferPtr planes;  // full-range planes of an NV12 image
};

}  // namespace

foundation::DataPtr jpeg_representation(const Image& image, float compression_quality) {
  // Never destroyed, so a late call during exit still finds it.
  static SharedEncoder& shared = *new SharedEncoder();
  std::lock_guard lock(shared.mutex);
  const PixelBuffer& pixels = image.pixels();
  const int quality = jpeg_quality(compression_quality);
  if (pixels.format() == PixelFormat::bgra || pixels.format() == PixelFormat::yuv420_full) {
    return shared.encoder.encode(pixels, quality);
  }
  auto& planes = shared.planes;
  if (!planes || planes->width() != pixels.width() || planes->height() != pixels.height()) {
    planes = PixelBuffer::create(pixels.width(), pixels.height(), PixelFormat::yuv420_full);
    if (!planes) return nullptr;
  }
  if (shared.transfer->transfer(pixels, *planes) != kStatusOk) return nullptr;
  return shared.encoder.encode(*planes, quality);
}

}  // namespace pavonar::media
