#pragma once
// Where a picture lands when it is fitted into a frame of another shape: scaled to the
// largest size that keeps its aspect ratio, centred, sizes and offsets rounded down.

#include <algorithm>
#include <cstdint>

namespace pavonar::media {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

inline PixelRect letterbox_rect(int source_width, int source_height, int frame_width,
                                int frame_height) {
  const int64_t sw = source_width, sh = source_height, fw = frame_width, fh = frame_height;
  PixelRect rect{0, 0, frame_width, frame_height};
  if (sw * fh > sh * fw) {  // wider than the frame: bars above and below
    rect.height = int(std::max<int64_t>(1, sh * fw / sw));
  } else {  // narrower: bars left and right
    rect.width = int(std::max<int64_t>(1, sw * fh / sh));
  }
  rect.x = (frame_width - rect.width) / 2;
  rect.y = (frame_height - rect.height) / 2;
  return rect;
}

}  // namespace pavonar::media
