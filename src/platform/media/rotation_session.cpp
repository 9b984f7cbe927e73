#include "platform/media/rotation_session.h"

#include <libyuv/rotate.h>
#include <libyuv/rotate_argb.h>

namespace pavonar::media {

namespace {

// libyuv counts its modes clockwise.
libyuv::RotationMode mode_for(Rotation rotation) {
  switch (rotation) {
    case Rotation::none: return libyuv::kRotate0;
    case Rotation::cw90: return libyuv::kRotate90;
    case Rotation::rotate180: return libyuv::kRotate180;
    case Rotation::ccw90: return libyuv::kRotate270;
  }
  return libyuv::kRotate0;
}

}  // namespace

PixelRotationSessionPtr PixelRotationSession::create() {
  return PixelRotationSessionPtr(new PixelRotationSession());
}

void PixelRotationSession::set_rotation(Rotation rotation) {
  std::lock_guard lock(mutex_);
  rotation_ = rotation;
}

Rotation PixelRotationSession::rotation() const {
  std::lock_guard lock(mutex_);
  return rotation_;
}

void PixelRotationSession::invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
}

Status PixelRotationSession::rotate(const PixelBuffer& source, PixelBuffer& destination) {
  std::lock_guard lock(mutex_);
  if (!valid_) return kStatusInvalidSession;
  const bool quarter = rotation_ == Rotation::cw90 || rotation_ == Rotation::ccw90;
  const int turned_width = quarter ? source.height() : source.width();
  const int turned_height = quarter ? source.width() : source.height();
  if (destination.format() != source.format() || destination.width() != turned_width ||
      destination.height() != turned_height) {
    return kStatusFormatNotSupported;
  }
  const auto mode = mode_for(rotation_);
  const int w = source.width();
  const int h = source.height();
  int result = 0;
  switch (source.format()) {
    case PixelFormat::bgra:
      result = libyuv::ARGBRotate(source.base_address(0), row_stride(source, 0),
                                  destination.base_address(0), row_stride(destination, 0), w, h, mode);
      break;
    case PixelFormat::nv12_video:
    case PixelFormat::nv12_full:
      result = libyuv::RotatePlane(source.base_address(0), row_stride(source, 0),
                                   destination.base_address(0), row_stride(destination, 0), w, h, mode);
      // CbCr pairs move together: turn the chroma plane as 16-bit samples.
      if (result == 0) {
        result = libyuv::RotatePlane_16(
            reinterpret_cast<const uint16_t*>(source.base_address(1)), row_stride(source, 1) / 2,
            reinterpret_cast<uint16_t*>(destination.base_address(1)), row_stride(destination, 1) / 2,
            source.plane_width(1), source.plane_height(1), mode);
      }
      break;
    case PixelFormat::yuv420_full:
      result = libyuv::I420Rotate(source.base_address(0), row_stride(source, 0), source.base_address(1),
                                  row_stride(source, 1), source.base_address(2), row_stride(source, 2),
                                  destination.base_address(0), row_stride(destination, 0),
                                  destination.base_address(1), row_stride(destination, 1),
                                  destination.base_address(2), row_stride(destination, 2), w, h, mode);
      break;
  }
  return result == 0 ? kStatusOk : kStatusFormatNotSupported;
}

}  // namespace pavonar::media
