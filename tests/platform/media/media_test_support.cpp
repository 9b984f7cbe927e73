/*
 * Paints pixel buffers of known content from a function that gives the colour at each position.
 * BGRA frames are filled directly with alpha 255; the other formats get luma for every pixel
 * first, then chroma at half size, through one shared conversion. Rows are found through each
 * plane's bytes per row, since they may be padded. The result is null if the buffer can't be
 * created.
 */
#include "media_test_support.h"

#include <algorithm>
#include <cmath>


namespace pavonar::media::test {

namespace {

struct Ycc {
  uint8_t y, cb, cr;
};

// Rounds first, then limits: pure blue gives Cb = 255.5, which rounds to 256 and would wrap to 0
// without the limit.
uint8_t clamp(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

Ycc to_ycc(Shade s, bool video_range) {
  const double y = 0.299 * s.r + 0.587 * s.g + 0.114 * s.b;
  const double cb = 128 - 0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b;
  const double cr = 128 + 0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b;
  if (!video_range) return {clamp(y), clamp(cb), clamp(cr)};
  // White's 255 becomes 16 + 219 = 235 and black's 0 becomes 16; chroma shrinks around its neutral
  // 128.
  return {clamp(16 + y * 219 / 255), clamp(128 + (cb - 128) * 224 / 255),
          clamp(128 + (cr - 128) * 224 / 255)};
}

}  // namespace

PixelBufferPtr make_frame(int width, int height, PixelFormat format,
                          const std::function<Shade(int, int)>& paint) {
  auto buffer = PixelBuffer::create(width, height, format);
  if (!buffer) return nullptr;
  if (format == PixelFormat::bgra) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = buffer->base_address(0) + y * buffer->bytes_per_row(0);
      for (int x = 0; x < width; ++x) {
        const Shade s = paint(x, y);
        row[4 * x] = s.b, row[4 * x + 1] = s.g, row[4 * x + 2] = s.r, row[4 * x + 3] = 255;
      }
    }
    return buffer;
  }
  const bool video = format == PixelFormat::nv12_video;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      buffer->base_address(0)[y * buffer->bytes_per_row(0) + x] = to_ycc(paint(x, y), video).y;
    }
  }
  // Chroma from the top-left pixel of each 2 × 2 block.
  for (int y = 0; y < buffer->plane_height(1); ++y) {
    for (int x = 0; x < buffer->plane_width(1); ++x) {
      const Ycc c = to_ycc(paint(2 * x, 2 * y), video);
      if (format == PixelFormat::yuv420_full) {
        buffer->base_address(1)[y * buffer->bytes_per_row(1) + x] = c.cb;
        buffer->base_address(2)[y * buffer->bytes_per_row(2) + x] = c.cr;
      } else {
        uint8_t* pair = buffer->base_address(1) + y * buffer->bytes_per_row(1) + 2 * x;
        pair[0] = c.cb, pair[1] = c.cr;
      }
    }
  }
  return buffer;
}

}  // namespace pavonar::media::test
