// The frame encoder before platform level 16: each accepted frame is drawn, turned when it
// lies on its side, into a 1280 × 720 bitmap context and the context's picture is encoded
// as JPEG. Memory is checked twice per frame because drawing and encoding need room.

#include <cmath>

#include "broadcast/sample_handler.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/log/log.h"
#include "platform/media/image.h"
#include "platform/media/image_jpeg.h"
#include "platform/media/memory.h"

namespace pavonar::broadcast {
namespace {

constexpr uint64_t kLowMemoryBytes = 25000000;

media::InterpolationQuality interpolation_for(int64_t quality) {
  if (quality == 100) return media::InterpolationQuality::medium;
  if (quality == 75) return media::InterpolationQuality::low;
  return media::InterpolationQuality::none;
}

}  // namespace

bool SampleHandler::memoryAvailable() {
  if (!device::platform_at_least(13)) return true;
  const uint64_t available = media::available_memory_bytes();
  if (available <= kLowMemoryBytes) {
    log::warning("Low memory: %zu", static_cast<size_t>(available));
    return false;
  }
  return true;
}

void SampleHandler::processVideoCG(media::PixelBufferPtr pixelBuffer, uint32_t orientation) {
  _quality = _shareDefaults->integer_for_key(common::kQuality);
  const int64_t quality = _quality;

  // Where the picture lands inside 1280 × 720, in 32-bit float as the geometry was tuned.
  const float r = static_cast<float>(pixelBuffer->plane_width(0)) / static_cast<float>(pixelBuffer->plane_height(0));
  // A frame without an orientation attachment (0) is upright: it is placed like 1 and 3, not
  // in the swapped rectangle that only a turned context maps back into place. An upright
  // screen wider than 16:9 (a desktop's 21:9) spans the width with bars above and below, as
  // the newer encoder places it, instead of losing its sides.
  const bool upright = orientation == 1 || orientation == 3 || orientation == 0;
  int W, H;
  if (upright && r > 1280.0f / 720.0f) {
    W = 1280;
    H = static_cast<int>(1280.0f / r);
  } else if (upright) {
    W = static_cast<int>(r * 720.0f);
    H = 720;
  } else {
    H = static_cast<int>(r * 1280.0f);
    if (H >= 721) {
      H = 720;
      W = static_cast<int>(720.0f / r);
    } else {
      W = 1280;
    }
  }
  const double ox = (1280 - W) * 0.5;
  const double oy = (720 - H) * 0.5;

  if (!memoryAvailable()) {
    endVideoWork(false);
    return;
  }
  media::ImagePtr image;
  pixelBuffer->lock_base_address(true);
  media::Image::create_from_pixel_buffer(pixelBuffer, image);
  pixelBuffer->unlock_base_address(true);
  pixelBuffer.reset();
  if (!image || !memoryAvailable()) {
    endVideoWork(false);
    return;
  }

  if (orientation != _lastOrientation || _lastQuality != quality || !_context) {
    log::nslog("Allocating new buffers");
    _lastOrientation = orientation;
    _lastQuality = quality;
    _context.reset();
    _context = media::BitmapContext::create(1280, 720, image->bits_per_component(), 0, image->color_space(),
                                            image->bitmap_info());
    if (!_context) {
      endVideoWork(false);
      return;
    }
    _context->set_interpolation_quality(interpolation_for(quality));
    if (orientation == 8 || orientation == 6) {
      _context->translate_ctm(640, 360);
      _context->rotate_ctm(orientation == 8 ? -M_PI / 2 : M_PI / 2);
      _context->translate_ctm(-640, -360);
    }
  }

  if (upright)
    _context->draw_image({ox, oy, double(W), double(H)}, *image);
  else
    _context->draw_image({oy + 280, ox - 280, double(H), double(W)}, *image);
  image.reset();

  media::ImagePtr picture = _context->make_image();
  // Encoded before the slot's lock is taken, so readers never wait for the encoder.
  foundation::DataPtr jpeg =
      picture ? media::jpeg_representation(*picture, quality == 0 ? 0.5f : static_cast<float>(quality) / 100.0f)
              : nullptr;
  picture.reset();
  const bool stored = jpeg != nullptr;
  if (stored) {
    _screenData.replace(std::move(jpeg));
    delayVideoForAudio();
  }
  endVideoWork(stored);
}

}  // namespace pavonar::broadcast
