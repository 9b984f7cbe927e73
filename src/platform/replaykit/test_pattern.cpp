/*
 * Paints a test picture as filled rectangles through a canvas that hides the pixel format and
 * clips at the edges. Layers go from back to front: bars, dark strip, moving block, text box and,
 * last, the optional stamp, so a later layer covers an earlier one. Bars and strip together span
 * the whole picture, which is what wipes out the buffer's old content. Nothing is carried over
 * between calls, and no lock is taken here, so the buffer's memory must be accessible beforehand.
 */
#include "platform/replaykit/test_pattern.h"

#include "platform/replaykit/capture_stamp.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace pavonar::replaykit {
namespace {

struct Rgb {
  int r, g, b;
};

// BT.601 conversion, the matrix the NV12 readers of this project assume.
struct YCbCr {
  uint8_t y, cb, cr;
};

YCbCr to_ycbcr(Rgb c, bool full_range) {
  auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  // Fixed-point arithmetic: the weights are in 256ths, and adding 128 before the shift rounds to
  // nearest. Luma weights sum to 256 and chroma weights to 0, so a grey keeps its value and gets
  // chroma 128. The clamp matters: pure blue at 255 gives (32640 + 128) >> 8 = 128, plus 128 is
  // 256, one too many for a byte.
  if (full_range)
    return {clamp((77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8),
            clamp(((-43 * c.r - 85 * c.g + 128 * c.b + 128) >> 8) + 128),
            clamp(((128 * c.r - 107 * c.g - 21 * c.b + 128) >> 8) + 128)};
  // Here the luma weights sum to 220, so black becomes 16 and white (56100 + 128) >> 8 = 219, plus
  // 16, which is 235.
  return {clamp(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16),
          clamp(((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128),
          clamp(((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128)};
}

// Filled rectangles, clipped to the picture, in the buffer's own pixel format.
class Canvas {
 public:
  explicit Canvas(media::PixelBuffer& buffer) : buffer_(buffer) {}

  int width() const { return buffer_.width(); }
  int height() const { return buffer_.height(); }

  // Bounds are half open after clipping: x = -10 with w = 30 fills columns 0 to 19. Callers may
  // therefore pass rectangles that stick out of a small picture.
  void fill(int x, int y, int w, int h, Rgb colour) {
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, width()), y1 = std::min(y + h, height());
    if (x0 >= x1 || y0 >= y1) return;
    switch (buffer_.format()) {
      case media::PixelFormat::bgra: fill_bgra(x0, y0, x1, y1, colour); break;
      case media::PixelFormat::nv12_video:
      case media::PixelFormat::nv12_full: fill_nv12(x0, y0, x1, y1, colour); break;
      default: break;  // not a capture format
    }
  }

 private:
  void fill_bgra(int x0, int y0, int x1, int y1, Rgb c) {
    // Alpha is set to opaque. On a little-endian host the lowest byte, blue, comes first in
    // memory. Components must lie in 0 to 255, or they would spill into their neighbours.
    const uint32_t pixel = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
    for (int y = y0; y < y1; ++y) {
      uint8_t* row = buffer_.base_address(0) + std::size_t(y) * buffer_.bytes_per_row(0);
      for (int x = x0; x < x1; ++x) std::memcpy(row + std::size_t(x) * 4, &pixel, 4);  // B G R A
    }
  }

  void fill_nv12(int x0, int y0, int x1, int y1, Rgb c) {
    auto ycc = to_ycbcr(c, buffer_.format() == media::PixelFormat::nv12_full);
    for (int y = y0; y < y1; ++y)
      std::memset(buffer_.base_address(0) + std::size_t(y) * buffer_.bytes_per_row(0) + x0, ycc.y,
                  std::size_t(x1 - x0));
    // Chroma is shared by 2x2 pixels; a rectangle owns every pair it touches.
    int cy1 = std::min((y1 + 1) / 2, buffer_.plane_height(1));
    int cx1 = std::min((x1 + 1) / 2, buffer_.plane_width(1));
    // The start rounds down and the end up: columns 3 to 5 touch pairs 1 and 2, so column 2 takes
    // this chroma too although it lies outside. Where two rectangles share a pair, the later one
    // wins.
    for (int y = y0 / 2; y < cy1; ++y) {
      uint8_t* row = buffer_.base_address(1) + std::size_t(y) * buffer_.bytes_per_row(1);
      for (int x = x0 / 2; x < cx1; ++x) {
        row[2 * x] = ycc.cb;
        row[2 * x + 1] = ycc.cr;
      }
    }
  }

  media::PixelBuffer& buffer_;
};

// 5x7 glyphs, one byte per row, bit 4 the leftmost column.
using Glyph = std::array<uint8_t, 7>;
constexpr std::array<Glyph, 12> kGlyphs = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
}};

// Relies on the table's order: digits at their own value, then ':' and '.'. Other characters give
// null, which draw_text() turns into a blank cell.
const Glyph* glyph_for(char c) {
  if (c >= '0' && c <= '9') return &kGlyphs[std::size_t(c - '0')];
  if (c == ':') return &kGlyphs[10];
  if (c == '.') return &kGlyphs[11];
  return nullptr;
}

// Each glyph cell is 6x8 units (one unit of spacing), a unit `scale` pixels square.
void draw_text(Canvas& canvas, int x, int y, int scale, std::string_view text, Rgb colour) {
  for (char c : text) {
    if (const Glyph* glyph = glyph_for(c))
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if ((*glyph)[std::size_t(row)] & (0x10 >> col))
            canvas.fill(x + col * scale, y + row * scale, scale, scale, colour);
    x += 6 * scale;
  }
}

// Ordered from the lightest to the darkest.
constexpr std::array<Rgb, 8> kBars = {{{235, 235, 235},
                                       {235, 235, 16},
                                       {16, 235, 235},
                                       {16, 235, 16},
                                       {235, 16, 235},
                                       {235, 16, 16},
                                       {16, 16, 235},
                                       {16, 16, 16}}};

}  // namespace

void draw_test_pattern(media::PixelBuffer& buffer, uint64_t index, int fps, std::optional<uint64_t> stamp) {
  Canvas canvas(buffer);
  const int w = canvas.width(), h = canvas.height();

  // Bars over the upper two thirds, a dark strip below for the moving block.
  const int bars_height = h * 2 / 3;
  for (int i = 0; i < 8; ++i) {
    // Both edges come from the same formula, so neighbouring bars meet without a gap even when the
    // width isn't a multiple of 8: at 100 pixels the edges are 0, 12, 25, 37 and so on.
    int x0 = w * i / 8, x1 = w * (i + 1) / 8;
    canvas.fill(x0, 0, x1 - x0, bars_height, kBars[std::size_t(i)]);
  }
  canvas.fill(0, bars_height, w, h - bars_height, {40, 40, 40});

  // The block crosses the picture in about four seconds and wraps.
  const int strip = h - bars_height;
  const int block = std::max(2, strip * 3 / 4);
  // Counts the positions from 0 to w - block inclusive, hence the + 1. The minimum of 1 keeps the
  // modulo below valid when the block is wider than the picture.
  const int travel = std::max(1, w - block + 1);
  const uint64_t step = uint64_t(std::max(1, w / std::max(1, fps * 4)));
  // At 1280x720 and 30 fps the block is 180 wide, travel is 1101 and step is 10: frame 110 puts it
  // at 1100, flush with the right edge, and frame 111 wraps to 9.
  const int block_x = int((index * step) % uint64_t(travel));
  canvas.fill(block_x, bars_height + (strip - block) / 2, block, block, {235, 235, 235});

  // Counter and capture time in a black box at the top left.
  const int scale = std::max(1, h / 180);
  // Whole milliseconds, rounded down: frame 100 at 30 fps gives 3333, shown as 00:00:03.333.
  const uint64_t ms = fps > 0 ? index * 1000 / uint64_t(fps) : 0;
  char counter[24], time[32];
  std::snprintf(counter, sizeof counter, "%08llu", static_cast<unsigned long long>(index));
  std::snprintf(time, sizeof time, "%02llu:%02llu:%02llu.%03llu",
                static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  const int margin = 2 * scale;
  const int line = 8 * scale;
  // Sized by the longer text, so the box widens if the hours need a third digit. At 720 rows the
  // scale is 4 and twelve characters need 12 * 6 * 4 + 16 = 304 pixels.
  const int box_w = int(std::max(std::strlen(counter), std::strlen(time))) * 6 * scale + 2 * margin;
  canvas.fill(0, 0, box_w, 2 * line + 2 * margin, {0, 0, 0});
  draw_text(canvas, margin, margin, scale, counter, {255, 255, 255});
  draw_text(canvas, margin, margin + line, scale, time, {255, 255, 255});

  if (stamp) {
    const int square = capture_stamp_square(h);
    const int squares = kCaptureStampSquares;
    const int left = w - squares * square;
    // Black goes down first, so a zero bit needs no drawing of its own and the bars can't show
    // through as a one.
    canvas.fill(left, 0, squares * square, square, {0, 0, 0});
    canvas.fill(left, 0, square, square, {255, 255, 255});
    canvas.fill(w - square, 0, square, square, {255, 255, 255});
    // The bits run from the most significant at the left, starting one square in because the first
    // square is a white marker, like the last.
    for (int bit = 0; bit < kCaptureStampBits; ++bit) {
      if ((*stamp >> (kCaptureStampBits - 1 - bit)) & 1) canvas.fill(left + (1 + bit) * square, 0, square, square, {255, 255, 255});
    }
  }
}

}  // namespace pavonar::replaykit
