#include "platform/media/bgra_resampler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pavonar::media {

namespace {

// Vertical pass: sums[i] = Σ weight_k · row_k[i] over the bytes of a row, the weights in
// 1/128 that add up to 128, so a sum fits 15 bits and the pass across can use signed 16-bit
// products.
void mix_bgra_rows_sse2(const uint8_t* const* rows, const uint16_t* weights, int taps, int bytes,
                        int16_t* sums) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= bytes; i += 16) {
    __m128i lo = zero, hi = zero;
    for (int k = 0; k < taps; ++k) {
      const __m128i w = _mm_set1_epi16(int16_t(weights[k]));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), w));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
  }
#endif
  for (; i < bytes; ++i) {
    int sum = 0;
    for (int k = 0; k < taps; ++k) sum += weights[k] * rows[k][i];
    sums[i] = int16_t(sum);
  }
}

// PAVONAR_NO_AVX2=1 keeps the resampler to the path of CPUs without AVX2, so that path can
// be checked (and timed) on machines that have it. Read once, at the first use.
[[maybe_unused]] bool plain_path_asked() {
  const char* value = std::getenv("PAVONAR_NO_AVX2");
  return value && std::strcmp(value, "1") == 0;
}

#if defined(__x86_64__) || defined(__i386__)
// The same with AVX2, two rows per multiply (bytes of both interleaved, times a pair of
// byte weights); needs every weight below 128, and the row pointers in pairs (an odd last
// one paired with itself at weight 0).
__attribute__((target("avx2"))) void mix_bgra_rows_avx2(const uint8_t* const* rows,
                                                        const uint16_t* weights, int taps,
                                                        int bytes, int16_t* sums,
                                                        const uint8_t* next_rows,
                                                        std::ptrdiff_t stride, int next_count) {
  constexpr int kMaxPairs = 8;
  const int pairs = (taps + 1) / 2;
  __m256i pair_weights[kMaxPairs];
  for (int p = 0; p < pairs; ++p) {
    const int w0 = weights[2 * p];
    const int w1 = 2 * p + 1 < taps ? weights[2 * p + 1] : 0;
    pair_weights[p] = _mm256_set1_epi16(int16_t(w0 | (w1 << 8)));
  }
  int i = 0;
  for (; i + 32 <= bytes; i += 32) {
    // The rows only the next output row reads are fetched meanwhile.
    if (i % 64 == 0) {
      for (int r = 0; r < next_count; ++r) {
        _mm_prefetch(reinterpret_cast<const char*>(next_rows + r * stride + i), _MM_HINT_T0);
      }
    }
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int p = 0; p < pairs; ++p) {
      const uint8_t* second = 2 * p + 1 < taps ? rows[2 * p + 1] : rows[2 * p];
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + i));
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pair_weights[p]));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pair_weights[p]));
    }
    // The unpacks work within 128-bit lanes: put the bytes back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  for (; i < bytes; ++i) {
    int sum = 0;
    for (int k = 0; k < taps; ++k) sum += weights[k] * rows[k][i];
    sums[i] = int16_t(sum);
  }
}

// Output pixels o and o + 1 of the pass across, with AVX2 (see below): 8 × 32 bits.
template <int Pairs>
__attribute__((target("avx2"))) inline __m256i mix_two_bgra_pixels(const int16_t* sums,
                                                                   const int* first,
                                                                   const uint32_t* pair_weights,
                                                                   int pairs_dynamic, int o) {
  const int pairs = Pairs > 0 ? Pairs : pairs_dynamic;
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const int16_t* s0 = sums + 4 * first[o];
  const int16_t* s1 = sums + 4 * first[o + 1];
  const uint32_t* w0 = pair_weights + std::size_t(o) * std::size_t(pairs) * 4;
  const uint32_t* w1 = w0 + std::size_t(pairs) * 4;
  __m256i acc = _mm256_set1_epi32(1 << 14);
  for (int p = 0; p < pairs; ++p) {
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 8 * p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 8 * p)), 1);
    const __m256i weights = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w0 + 4 * p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(w1 + 4 * p)), 1);
    acc = _mm256_add_epi32(acc,
                           _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, interleave), weights));
  }
  return _mm256_srai_epi32(acc, 15);
}

// The pass across with AVX2, two output pixels per register: both pixels of a pair are one
// 16-byte load, interleaved channel by channel with a shuffle; `pair_weights` holds each
// pair's two weights four times over.
template <int Pairs>
__attribute__((target("avx2"))) void mix_bgra_columns_avx2(const int16_t* sums, const int* first,
                                                           const uint32_t* pair_weights,
                                                           int pairs_dynamic, int count,
                                                           uint8_t* out) {
  const int pairs = Pairs > 0 ? Pairs : pairs_dynamic;
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int o = 0;
  for (; o + 8 <= count; o += 8) {
    // Packing works within 128-bit lanes: pixels come out as 0 2 4 6 1 3 5 7.
    const __m256i low =
        _mm256_packs_epi32(mix_two_bgra_pixels<Pairs>(sums, first, pair_weights, pairs, o),
                           mix_two_bgra_pixels<Pairs>(sums, first, pair_weights, pairs, o + 2));
    const __m256i high =
        _mm256_packs_epi32(mix_two_bgra_pixels<Pairs>(sums, first, pair_weights, pairs, o + 4),
                           mix_two_bgra_pixels<Pairs>(sums, first, pair_weights, pairs, o + 6));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), in_order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * o), bytes);
  }
  for (; o < count; ++o) {
    const int16_t* s = sums + 4 * first[o];
    const uint32_t* w = pair_weights + std::size_t(o) * std::size_t(pairs) * 4;
    for (int c = 0; c < 4; ++c) {
      int32_t acc = 1 << 14;
      for (int p = 0; p < pairs; ++p) {
        acc += int32_t(w[4 * p] & 0xFFFF) * s[8 * p + c] + int32_t(w[4 * p] >> 16) * s[8 * p + 4 + c];
      }
      out[4 * o + c] = uint8_t(std::clamp(acc >> 15, 0, 255));
    }
  }
}

// Whole-ratio shrinking (2:1 or 3:1 on both axes): each output pixel is the rounded mean
// of its N × N block, summed in 16 bits in one pass over the N source rows, with no
// weights and no intermediate row. A register holds the column sums of 4 source pixels
// (64 bits each); blends and cross-lane permutes bring the N pixels of each output
// together, so 4 outputs come from N registers.
template <int N>
__attribute__((target("avx2"))) inline __m256i column_sums(const uint8_t* top, std::ptrdiff_t stride) {
  __m256i sum = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top)));
  for (int r = 1; r < N; ++r) {
    sum = _mm256_add_epi16(sum, _mm256_cvtepu8_epi16(_mm_loadu_si128(
                                    reinterpret_cast<const __m128i*>(top + r * stride))));
  }
  return sum;
}

// The means of 4 output pixels whose blocks start at `top`, as 16-bit channels in order.
template <int N>
__attribute__((target("avx2"))) inline __m256i block_means(const uint8_t* top, std::ptrdiff_t stride) {
  const __m256i a = column_sums<N>(top, stride);       // source pixels 0..3
  const __m256i b = column_sums<N>(top + 16, stride);  // 4..7
  if constexpr (N == 2) {
    // [p0 p5 p6 p3] -> [p0 p3 p5 p6]; [p4 p1 p2 p7] -> [p1 p2 p4 p7].
    const __m256i first = _mm256_permute4x64_epi64(_mm256_blend_epi32(a, b, 0x3C), 0x9C);
    const __m256i second = _mm256_permute4x64_epi64(_mm256_blend_epi32(b, a, 0x3C), 0xC9);
    const __m256i sum = _mm256_add_epi16(first, second);
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
  } else {
    const __m256i c = column_sums<N>(top + 32, stride);  // 8..11
    // [a0 b1 b2 c3]; [b0 a1 c2 b3] -> [a1 b0 b3 c2]; [c0 c1 a2 a3] -> [a2 a3 c0 c1].
    const __m256i first = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x3C), c, 0xC0);
    const __m256i second = _mm256_permute4x64_epi64(
        _mm256_blend_epi32(_mm256_blend_epi32(b, a, 0x0C), c, 0x30), 0xB1);
    const __m256i third = _mm256_permute4x64_epi64(_mm256_blend_epi32(c, a, 0xF0), 0x4E);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(first, second), third);
    // (sum + 4) / 9 for sums up to 9 · 255: 7282 / 65536 is close enough to 1/9.
    return _mm256_mulhi_epu16(_mm256_add_epi16(sum, _mm256_set1_epi16(4)), _mm256_set1_epi16(7282));
  }
}

template <int N>
__attribute__((target("avx2"))) void shrink_whole_ratio_avx2(const uint8_t* top, std::ptrdiff_t stride,
                                                             int count, uint8_t* out,
                                                             bool prefetch_next) {
  constexpr int kBlock = 4 * N;  // bytes of one output pixel's block in one row
  int o = 0;
  for (; o + 8 <= count; o += 8) {
    const uint8_t* at = top + std::ptrdiff_t(o) * kBlock;
    // The rows of the next output row are fetched meanwhile, a row's time ahead.
    if (prefetch_next) {
      for (int r = N; r < 2 * N; ++r) {
        for (int line = 0; line < 8 * kBlock; line += 64) {
          _mm_prefetch(reinterpret_cast<const char*>(at + r * stride + line), _MM_HINT_T0);
        }
      }
    }
    // Packing works within 128-bit lanes: pixels come out as 0 1 4 5 2 3 6 7.
    const __m256i bytes = _mm256_packus_epi16(block_means<N>(at, stride),
                                              block_means<N>(at + 4 * kBlock, stride));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * o),
                        _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  for (; o < count; ++o) {
    for (int c = 0; c < 4; ++c) {
      int sum = 0;
      for (int r = 0; r < N; ++r) {
        for (int k = 0; k < N; ++k) sum += top[r * stride + o * kBlock + 4 * k + c];
      }
      out[4 * o + c] = uint8_t((sum + N * N / 2) / (N * N));
    }
  }
}

// 3:2 on both sides (1920x1080 to 1280x720): each 3 × 3 block of the source makes 2 × 2
// output pixels, each covering one whole source pixel and halves of two others along each
// axis, so the weights are 2 and 1 across and down, 9 in all. `DoubleFirst` says whether the
// first of the output row's two source rows is the whole one.
template <bool DoubleFirst>
__attribute__((target("avx2"))) inline __m256i two_thirds_column_sums(const uint8_t* top,
                                                                      std::ptrdiff_t stride) {
  const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top)));
  const __m256i b =
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + stride)));
  return _mm256_add_epi16(_mm256_add_epi16(a, b), DoubleFirst ? a : b);
}

// The means of 4 output pixels (16-bit channels, in order) from 6 source pixels' column sums:
// outputs 2m and 2m + 1 are 2·p(3m) + p(3m + 1) and p(3m + 1) + 2·p(3m + 2).
__attribute__((target("avx2"))) inline __m256i two_thirds_means(__m256i doubled, __m256i single) {
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(doubled, doubled), single);
  // (sum + 4) / 9, as for 3:1.
  return _mm256_mulhi_epu16(_mm256_add_epi16(sum, _mm256_set1_epi16(4)), _mm256_set1_epi16(7282));
}

template <bool DoubleFirst>
__attribute__((target("avx2"))) void shrink_two_thirds_avx2(const uint8_t* top, std::ptrdiff_t stride,
                                                            int count, uint8_t* out,
                                                            const uint8_t* next_top) {
  int o = 0;
  for (; o + 8 <= count; o += 8) {
    const uint8_t* at = top + std::ptrdiff_t(o) * 6;  // 12 source pixels for 8 outputs
    if (next_top) {
      for (int r = 0; r < 2; ++r) {
        _mm_prefetch(reinterpret_cast<const char*>(next_top + r * stride + o * 6), _MM_HINT_T0);
      }
    }
    const __m256i a = two_thirds_column_sums<DoubleFirst>(at, stride);       // pixels 0..3
    const __m256i b = two_thirds_column_sums<DoubleFirst>(at + 16, stride);  // 4..7
    const __m256i c = two_thirds_column_sums<DoubleFirst>(at + 32, stride);  // 8..11
    // Outputs 0..3: doubled [p0 p2 p3 p5] from [p0 p5 p2 p3], single [p1 p1 p4 p4] from
    // [p4 p1 p2 p3]; outputs 4..7: [p6 p8 p9 p11] from [p8 p9 p6 p11], [p7 p7 p10 p10]
    // from [p8 p9 p10 p7].
    const __m256i first = two_thirds_means(
        _mm256_permute4x64_epi64(_mm256_blend_epi32(a, b, 0x0C), 0x78),
        _mm256_permute4x64_epi64(_mm256_blend_epi32(a, b, 0x03), 0x05));
    const __m256i second = two_thirds_means(
        _mm256_permute4x64_epi64(_mm256_blend_epi32(c, b, 0x30), 0xD2),
        _mm256_permute4x64_epi64(_mm256_blend_epi32(c, b, 0xC0), 0xAF));
    // Packing works within 128-bit lanes: pixels come out as 0 1 4 5 2 3 6 7.
    const __m256i bytes = _mm256_packus_epi16(first, second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * o),
                        _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  const int down[2] = {DoubleFirst ? 2 : 1, DoubleFirst ? 1 : 2};
  for (; o < count; ++o) {
    const int first = 3 * (o / 2) + o % 2;  // the first of the two source pixels across
    const int across[2] = {o % 2 ? 1 : 2, o % 2 ? 2 : 1};
    for (int c = 0; c < 4; ++c) {
      int sum = 0;
      for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 2; ++k) {
          sum += down[r] * across[k] * top[r * stride + 4 * (first + k) + c];
        }
      }
      out[4 * o + c] = uint8_t((sum + 4) / 9);
    }
  }
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2") && !plain_path_asked();
  return available;
}
#endif

// Pass across: each output pixel is Σ weight_k · sums[pixel first + k], weights in pairs;
// the result carries 128 · 256 = 2^15 times the value.
template <int Pairs>
void mix_bgra_columns(const int16_t* sums, const int* first, const uint32_t* pair_weights,
                      int pairs_dynamic, int count, uint8_t* out) {
  const int pairs = Pairs > 0 ? Pairs : pairs_dynamic;
  int o = 0;
#if defined(__SSE2__)
  const __m128i round = _mm_set1_epi32(1 << 14);
  auto pixel = [&](int index) {
    const int16_t* s = sums + 4 * first[index];
    const uint32_t* w = pair_weights + std::size_t(index) * std::size_t(pairs);
    __m128i acc = round;
    for (int p = 0; p < pairs; ++p, s += 8) {
      // Two neighbouring pixels interleaved channel by channel, times their two weights.
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b),
                                              _mm_set1_epi32(int32_t(w[p]))));
    }
    return _mm_srai_epi32(acc, 15);
  };
  for (; o + 4 <= count; o += 4) {
    const __m128i p01 = _mm_packs_epi32(pixel(o), pixel(o + 1));
    const __m128i p23 = _mm_packs_epi32(pixel(o + 2), pixel(o + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * o), _mm_packus_epi16(p01, p23));
  }
#endif
  for (; o < count; ++o) {
    const int16_t* s = sums + 4 * first[o];
    const uint32_t* w = pair_weights + std::size_t(o) * std::size_t(pairs);
    for (int c = 0; c < 4; ++c) {
      int32_t acc = 1 << 14;
      for (int p = 0; p < pairs; ++p) {
        acc += int32_t(w[p] & 0xFFFF) * s[8 * p + c] + int32_t(w[p] >> 16) * s[8 * p + 4 + c];
      }
      out[4 * o + c] = uint8_t(std::clamp(acc >> 15, 0, 255));
    }
  }
}

}  // namespace

bool BgraResampler::uses_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  return has_avx2();
#else
  return false;
#endif
}

void BgraResampler::configure(int source_width, int source_height, int out_width, int out_height,
                              bool average) {
  if (configured_ && source_width == source_width_ && source_height == source_height_ &&
      out_width == out_width_ && out_height == out_height_ && average == average_) {
    return;
  }
  source_width_ = source_width;
  source_height_ = source_height;
  out_width_ = out_width;
  out_height_ = out_height;
  average_ = average;
  auto shrinks_by = [&](int from, int to) {
    return average && source_width * to == out_width * from && source_height * to == out_height * from;
  };
  shortcut_ = shrinks_by(2, 1)   ? Shortcut::half
              : shrinks_by(3, 1) ? Shortcut::third
              : shrinks_by(3, 2) ? Shortcut::two_thirds
                                 : Shortcut::none;
  rows_.build(source_height, 0, out_height, 0, out_height, average, 128);
  // Two byte weights per multiply fit only below 128 (a row copied as it is has 128).
  rows_fit_byte_weights_ = rows_.taps <= 16 &&
                           std::all_of(rows_.weights.begin(), rows_.weights.end(),
                                       [](uint16_t w) { return w < 128; });
  ResampleAxis columns;
  columns.build(source_width, 0, out_width, 0, out_width, average);
  column_pairs_ = (columns.taps + 1) / 2;
  column_first_ = columns.first;
  column_pairs_weights_.assign(std::size_t(out_width) * std::size_t(column_pairs_), 0);
  for (int o = 0; o < out_width; ++o) {
    const uint16_t* w = &columns.weights[std::size_t(o) * std::size_t(columns.taps)];
    for (int k = 0; k < columns.taps; ++k) {
      uint32_t& pair = column_pairs_weights_[std::size_t(o) * std::size_t(column_pairs_) + k / 2];
      pair |= uint32_t(w[k]) << (k % 2 ? 16 : 0);
    }
  }
  column_pairs_wide_.resize(column_pairs_weights_.size() * 4);
  for (std::size_t i = 0; i < column_pairs_weights_.size(); ++i) {
    std::fill_n(&column_pairs_wide_[4 * i], 4, column_pairs_weights_[i]);
  }
  // One pixel more than the source: an odd number of taps reads a pair past its last one
  // (with weight 0).
  sums_.assign(std::size_t(source_width + 1) * 4, 0);
  configured_ = true;
}

void BgraResampler::make_row(int row, const uint8_t* source, std::ptrdiff_t stride,
                             uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (shortcut_ != Shortcut::none && has_avx2()) {
    const bool last = row + 1 == out_height_;
    switch (shortcut_) {
      case Shortcut::half:
        shrink_whole_ratio_avx2<2>(source + std::ptrdiff_t(row) * 2 * stride, stride, out_width_,
                                   out, !last);
        return;
      case Shortcut::third:
        shrink_whole_ratio_avx2<3>(source + std::ptrdiff_t(row) * 3 * stride, stride, out_width_,
                                   out, !last);
        return;
      case Shortcut::two_thirds: {
        // Output rows 2k and 2k + 1 read source rows 3k, 3k + 1 and 3k + 1, 3k + 2.
        auto top = [&](int r) { return source + std::ptrdiff_t(3 * (r / 2) + r % 2) * stride; };
        const uint8_t* next = last ? nullptr : top(row + 1);
        if (row % 2 == 0) {
          shrink_two_thirds_avx2<true>(top(row), stride, out_width_, out, next);
        } else {
          shrink_two_thirds_avx2<false>(top(row), stride, out_width_, out, next);
        }
        return;
      }
      case Shortcut::none: break;
    }
  }
#endif
  const int taps = rows_.taps;
  const uint8_t* const* rows = rows_.source_lines(row, source, stride, row_lines_);
  const int first = rows_.first[std::size_t(row)];
  const uint16_t* row_weights = &rows_.weights[std::size_t(row) * std::size_t(taps)];
#if defined(__x86_64__) || defined(__i386__)
  if (rows_fit_byte_weights_ && has_avx2()) {
    const int next = first + taps;
    const int next_end =
        row + 1 < out_height_ ? std::min(rows_.first[std::size_t(row) + 1] + taps, source_height_) : next;
    mix_bgra_rows_avx2(rows, row_weights, taps, 4 * source_width_, sums_.data(),
                       source + std::ptrdiff_t(next) * stride, stride, std::max(0, next_end - next));
  } else {
    mix_bgra_rows_sse2(rows, row_weights, taps, 4 * source_width_, sums_.data());
  }
#else
  mix_bgra_rows_sse2(rows, row_weights, taps, 4 * source_width_, sums_.data());
#endif
  const int* firsts = column_first_.data();
#if defined(__x86_64__) || defined(__i386__)
  if (has_avx2()) {
    const uint32_t* wide = column_pairs_wide_.data();
    switch (column_pairs_) {
      case 1: mix_bgra_columns_avx2<1>(sums_.data(), firsts, wide, 1, out_width_, out); break;
      case 2: mix_bgra_columns_avx2<2>(sums_.data(), firsts, wide, 2, out_width_, out); break;
      default:
        mix_bgra_columns_avx2<0>(sums_.data(), firsts, wide, column_pairs_, out_width_, out);
        break;
    }
    return;
  }
#endif
  const uint32_t* weights = column_pairs_weights_.data();
  switch (column_pairs_) {
    case 1: mix_bgra_columns<1>(sums_.data(), firsts, weights, 1, out_width_, out); break;
    case 2: mix_bgra_columns<2>(sums_.data(), firsts, weights, 2, out_width_, out); break;
    case 3: mix_bgra_columns<3>(sums_.data(), firsts, weights, 3, out_width_, out); break;
    default:
      mix_bgra_columns<0>(sums_.data(), firsts, weights, column_pairs_, out_width_, out);
      break;
  }
}

}  // namespace pavonar::media
