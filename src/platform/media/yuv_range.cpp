#include "platform/media/yuv_range.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pavonar::media {

namespace {

// Gains 255/219 (luma) and 255/224 (chroma) as 1 + k/256 in 16-bit arithmetic:
//   luma:   t = max(y − 16, 0);  y' = min(t + (t·42 + 128) >> 8, 255)      (298/256)
//   chroma: d = c − 128;         c' = clamp(128 + d + (d·35 + 128) >> 8)   (291/256)
inline uint8_t luma(uint8_t y) {
  const int t = y > 16 ? y - 16 : 0;
  const int v = t + ((t * 42 + 128) >> 8);
  return uint8_t(v > 255 ? 255 : v);
}

inline uint8_t chroma(uint8_t c) {
  const int d = c - 128;
  const int v = 128 + d + ((d * 35 + 128) >> 8);
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

#if defined(__SSE2__)
// 16 samples at a time, the same arithmetic as above.
inline __m128i luma16(__m128i y) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_subs_epu8(y, _mm_set1_epi8(16));
  auto half = [](__m128i t16) {
    const __m128i k = _mm_mullo_epi16(t16, _mm_set1_epi16(42));
    return _mm_add_epi16(t16, _mm_srli_epi16(_mm_add_epi16(k, _mm_set1_epi16(128)), 8));
  };
  return _mm_packus_epi16(half(_mm_unpacklo_epi8(t, zero)), half(_mm_unpackhi_epi8(t, zero)));
}

inline __m128i chroma16(__m128i c) {
  const __m128i zero = _mm_setzero_si128();
  auto half = [](__m128i c16) {
    const __m128i d = _mm_sub_epi16(c16, _mm_set1_epi16(128));
    const __m128i k = _mm_mullo_epi16(d, _mm_set1_epi16(35));
    const __m128i v = _mm_add_epi16(d, _mm_srai_epi16(_mm_add_epi16(k, _mm_set1_epi16(128)), 8));
    return _mm_add_epi16(v, _mm_set1_epi16(128));
  };
  return _mm_packus_epi16(half(_mm_unpacklo_epi8(c, zero)), half(_mm_unpackhi_epi8(c, zero)));
}
#endif

template <uint8_t (*Scalar)(uint8_t), bool IsLuma>
void expand(uint8_t* plane, int stride, int width, int height) {
  for (int row = 0; row < height; ++row) {
    uint8_t* p = plane + std::ptrdiff_t(row) * stride;
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), IsLuma ? luma16(in) : chroma16(in));
    }
#endif
    for (; x < width; ++x) p[x] = Scalar(p[x]);
  }
}

}  // namespace

void expand_luma_range(uint8_t* plane, int stride, int width, int height) {
  expand<luma, true>(plane, stride, width, height);
}

void expand_chroma_range(uint8_t* plane, int stride, int width, int height) {
  expand<chroma, false>(plane, stride, width, height);
}

}  // namespace pavonar::media
