#include "platform/media/yuv_range.h"

#include <cstddef>

namespace pavonar::media {

namespace {

// 16.16 fixed point: 255/219 for luma, 255/224 for chroma; loops kept simple enough for the
// compiler to vectorise (this file is built with -O3).
constexpr int kLumaGain = 76310;
constexpr int kChromaGain = 74606;

inline uint8_t clamp_byte(int value) {
  return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

inline uint8_t luma(uint8_t y) { return clamp_byte(((int(y) - 16) * kLumaGain + 32768) >> 16); }

inline uint8_t chroma(uint8_t c) {
  return clamp_byte((((int(c) - 128) * kChromaGain + 32768) >> 16) + 128);
}

}  // namespace

void expand_luma_range(uint8_t* plane, int stride, int width, int height) {
  for (int row = 0; row < height; ++row) {
    uint8_t* p = plane + std::ptrdiff_t(row) * stride;
    for (int x = 0; x < width; ++x) p[x] = luma(p[x]);
  }
}

void expand_chroma_range(uint8_t* plane, int stride, int width, int height) {
  for (int row = 0; row < height; ++row) {
    uint8_t* p = plane + std::ptrdiff_t(row) * stride;
    for (int x = 0; x < width; ++x) p[x] = chroma(p[x]);
  }
}

}  // namespace pavonar::media
