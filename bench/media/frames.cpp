/*
 * Paints screen pictures pixel by pixel from the coordinates and the frame number alone, so the
 * same input gives the same frames on every run. Each frame is painted as BGRA into one shared
 * work buffer, then copied or converted into a buffer of its own. The raw writer walks the planes
 * of such frames row by row and leaves out the padding.
 */
#include "frames.h"

#include <cmath>
#include <cstdio>

#include <libyuv/convert_from_argb.h>

namespace pavonar::bench {

namespace {

uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// One BGRA pixel of frame `f` at (x, y) of a w × h screen.
void paint(uint8_t* p, int x, int y, int w, int h, int f) {
  // Desktop: a soft blue-grey gradient.
  uint8_t b = uint8_t(120 + 60 * y / h), g = uint8_t(90 + 40 * y / h), r = uint8_t(60 + 30 * x / w);
  // A photo-like area in the lower left.
  if (x < w * 2 / 5 && y > h / 2) {
    // Each frame adds 0.05 to fx, which moves the pattern about 4 pixels to the left (0.05 /
    // 0.013). The sines below stay within 28 to 228, so the casts to a byte cannot overflow.
    const double fx = x * 0.013 + f * 0.05, fy = y * 0.017;
    r = uint8_t(128 + 100 * std::sin(fx + std::cos(fy)));
    g = uint8_t(128 + 90 * std::sin(fy * 1.3 + fx * 0.4));
    b = uint8_t(128 + 80 * std::cos(fx * 0.7 - fy));
  }
  // Two text windows, the second one sliding with the frame number.
  const int shift = f * 12;
  const bool in_first = x > w / 10 && x < w / 2 && y > h / 12 && y < h * 5 / 12;
  // Only the left edge moves: at w = 1920 it goes 12 pixels right per frame and jumps back after
  // 20 frames (240 / 12). w must be at least 8, or the modulo divides by zero.
  const bool in_second =
      x > w / 2 + shift % (w / 8) && x < w * 9 / 10 && y > h / 5 && y < h * 4 / 5;
  if (in_first || in_second) {
    r = g = b = 250;
    const int line = y / 18, row_in_line = y % 18, glyph = x / 9, col_in_glyph = x % 9;
    const bool text_row = row_in_line >= 4 && row_in_line < 15 && col_in_glyph < 7;
    // The frame number enters this hash but not the one for the ink, so the gaps between words
    // change from frame to frame while the dots of a word that stays do not.
    const bool word = hash(uint32_t(line * 977 + glyph / 6 + f * 13)) % 7 != 0;
    if (text_row && word && hash(uint32_t(x * 7919 + y * 104729 + line)) % 3 == 0) r = g = b = 30;
    if (row_in_line < 1) r = g = b = 215;  // ruled lines
  }
  p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
}

}  // namespace

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"bgra_2560x1440", 2560, 1440, media::PixelFormat::bgra, 1},
      // An X11 screen of 1080p as the grabber hands it over (the floor of bench/x11).
      {"bgra_1920x1080", 1920, 1080, media::PixelFormat::bgra, 1},
      {"nv12_1920x1080", 1920, 1080, media::PixelFormat::nv12_video, 1},
      {"nv12_886x1920_turned", 886, 1920, media::PixelFormat::nv12_video, 6},
  };
  return all;
}

std::vector<media::PixelBufferPtr> make_frames(const Input& input, int count) {
  std::vector<media::PixelBufferPtr> frames;
  auto bgra = media::PixelBuffer::create(input.width, input.height, media::PixelFormat::bgra);
  for (int f = 0; f < count; ++f) {
    for (int y = 0; y < input.height; ++y) {
      uint8_t* row = bgra->base_address(0) + std::size_t(y) * bgra->bytes_per_row(0);
      for (int x = 0; x < input.width; ++x) paint(row + 4 * x, x, y, input.width, input.height, f);
    }
    auto frame = media::PixelBuffer::create(input.width, input.height, input.format);
    if (input.format == media::PixelFormat::bgra) {
      // Copying the whole surface, padding included, relies on both buffers being created with the
      // same size and format and so having the same row layout.
      std::copy(bgra->base_address(0), bgra->base_address(0) + bgra->surface()->size(),
                frame->base_address(0));
    } else {
      // libyuv names ARGB by the little-endian word, so its bytes in memory are B, G, R, A, as
      // paint() writes them.
      libyuv::ARGBToNV12(bgra->base_address(0), int(bgra->bytes_per_row(0)), frame->base_address(0),
                         int(frame->bytes_per_row(0)), frame->base_address(1),
                         int(frame->bytes_per_row(1)), input.width, input.height);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

bool write_raw(const std::vector<media::PixelBufferPtr>& frames, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = true;
  for (const auto& frame : frames) {
    for (std::size_t plane = 0; plane < frame->plane_count(); ++plane) {
      // The second NV12 plane counts its width in UV pairs, hence two bytes for each.
      const std::size_t row_bytes =
          std::size_t(frame->plane_width(plane)) * (frame->format() == media::PixelFormat::bgra ? 4
                                                    : plane == 0                                ? 1
                                                                 : 2);
      for (int y = 0; y < frame->plane_height(plane); ++y) {
        // After the first short write, ok stops all further writes.
        ok = ok && std::fwrite(frame->base_address(plane) + y * frame->bytes_per_row(plane), 1,
                               row_bytes, file) == row_bytes;
      }
    }
  }
  // fclose comes first so that the file is closed even after a failed write; its result also
  // reports errors in flushing buffered data.
  return std::fclose(file) == 0 && ok;
}

}  // namespace pavonar::bench
