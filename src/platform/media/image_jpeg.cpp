#include "platform/media/image_jpeg.h"

#include "platform/media/jpeg_encoder.h"
#include "platform/media/transfer_session.h"

namespace pavonar::media {

foundation::DataPtr jpeg_representation(const Image& image, float compression_quality) {
  thread_local JpegEncoder encoder;
  const PixelBuffer& pixels = image.pixels();
  const int quality = jpeg_quality(compression_quality);
  if (pixels.format() == PixelFormat::bgra || pixels.format() == PixelFormat::yuv420_full) {
    return encoder.encode(pixels, quality);
  }
  // NV12: into full-range planes of the same size first.
  thread_local PixelTransferSessionPtr transfer = PixelTransferSession::create();
  thread_local PixelBufferPtr planes;
  if (!planes || planes->width() != pixels.width() || planes->height() != pixels.height()) {
    planes = PixelBuffer::create(pixels.width(), pixels.height(), PixelFormat::yuv420_full);
    if (!planes) return nullptr;
  }
  if (transfer->transfer(pixels, *planes) != kStatusOk) return nullptr;
  return encoder.encode(*planes, quality);
}

}  // namespace pavonar::media
