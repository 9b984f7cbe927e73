#pragma once
// The pixel-rotation session: turns a picture by quarter turns into a destination of the
// same pixel format (width and height swapped for a quarter turn). cw90 turns the picture
// clockwise as seen on screen: its top-left corner ends up top-right.

#include <memory>
#include <mutex>

#include "platform/media/pixel_buffer.h"
#include "platform/media/status.h"

namespace pavonar::media {

enum class Rotation { none = 0, cw90 = 90, rotate180 = 180, ccw90 = 270 };

class PixelRotationSession;
using PixelRotationSessionPtr = std::shared_ptr<PixelRotationSession>;

class PixelRotationSession {
 public:
  static PixelRotationSessionPtr create();

  void set_rotation(Rotation rotation);
  Rotation rotation() const;

  // kStatusFormatNotSupported when the destination's format differs from the source's or
  // its size is not the turned source's; kStatusInvalidSession after invalidate().
  Status rotate(const PixelBuffer& source, PixelBuffer& destination);

  void invalidate();

 private:
  PixelRotationSession() = default;
  mutable std::mutex mutex_;
  Rotation rotation_ = Rotation::none;
  bool valid_ = true;
};

}  // namespace pavonar::media
