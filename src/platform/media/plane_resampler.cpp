#include "platform/media/plane_resampler.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pavonar::media {

namespace {

constexpr double kNegligible = 1e-9;

struct SourceTap {
  int index;
  double weight;
};

// The source pixels an output pixel [lo, lo + 1) covers, by the length of the overlap.
void area_taps(int n, double start, double scale, double lo, std::vector<SourceTap>& taps) {
  const double hi = lo + 1.0;
  const int s0 = std::max(0, int(std::floor((lo - start) / scale)));
  const int s1 = std::min(n, int(std::ceil((hi - start) / scale)));
  for (int s = s0; s < s1; ++s) {
    const double a = std::max(lo, start + s * scale);
    const double b = std::min(hi, start + (s + 1) * scale);
    if (b - a > kNegligible) taps.push_back({s, b - a});
  }
}

// The two source pixels nearest the output pixel's centre, weighted by distance, the pair
// scaled by how much of the output pixel the picture covers.
void linear_taps(int n, double start, double length, double scale, double lo,
                 std::vector<SourceTap>& taps) {
  const double cover = std::min(lo + 1.0, start + length) - std::max(lo, start);
  if (cover <= kNegligible) return;
  const double u = std::clamp((lo + 0.5 - start) / scale - 0.5, 0.0, double(n - 1));
  const int s = std::min(int(u), n - 1);
  const double f = u - s;
  taps.push_back({s, (1.0 - f) * cover});
  if (f > kNegligible && s + 1 < n) taps.push_back({s + 1, f * cover});
}

// Vertical pass: sums[x] = fill_part + Σ weight_k · row_k[x], in 1/256 units.
void mix_rows(const uint8_t* const* rows, const uint16_t* weights, int taps, uint16_t fill_part,
              int width, uint16_t* sums) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i base = _mm_set1_epi16(int16_t(fill_part));
  for (; x + 16 <= width; x += 16) {
    __m128i lo = base, hi = base;
    for (int k = 0; k < taps; ++k) {
      if (weights[k] == 0) continue;
      const __m128i w = _mm_set1_epi16(int16_t(weights[k]));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), w));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 8), hi);
  }
#endif
  for (; x < width; ++x) {
    unsigned sum = fill_part;
    for (int k = 0; k < taps; ++k) sum += unsigned(weights[k]) * rows[k][x];
    sums[x] = uint16_t(sum);
  }
}

// Horizontal pass over the mixed row; Taps > 0 fixes the tap count so the loop unrolls.
template <int Taps>
void mix_columns(const uint16_t* sums, const ResampleAxis& axis, uint32_t fill_unit,
                 uint8_t* out) {
  const int taps = Taps > 0 ? Taps : axis.taps;
  const int count = int(axis.first.size());
  const int* first = axis.first.data();
  const uint16_t* weights = axis.weights.data();
  const uint16_t* fill = axis.fill.data();
  for (int o = 0; o < count; ++o, weights += taps) {
    const uint16_t* s = sums + first[o];
    uint32_t sum = fill[o] * fill_unit + 32768u;
    for (int k = 0; k < taps; ++k) sum += uint32_t(weights[k]) * s[k];
    out[o] = uint8_t(sum >> 16);
  }
}

}  // namespace

void ResampleAxis::build(int n, double start, double length, int out_first, int out_count,
                         bool average, int unit) {
  const double scale = length / n;  // destination pixels per source pixel
  std::vector<std::vector<SourceTap>> per_output(std::size_t(std::max(out_count, 0)));
  taps = 1;
  for (int o = 0; o < out_count; ++o) {
    auto& list = per_output[std::size_t(o)];
    const double lo = out_first + o;
    if (average && scale < 1.0) {
      area_taps(n, start, scale, lo, list);
    } else {
      linear_taps(n, start, length, scale, lo, list);
    }
    taps = std::max(taps, int(list.size()));
  }
  first.assign(std::size_t(std::max(out_count, 0)), 0);
  weights.assign(first.size() * std::size_t(taps), 0);
  fill.assign(first.size(), uint16_t(unit));
  for (int o = 0; o < out_count; ++o) {
    const auto& list = per_output[std::size_t(o)];
    if (list.empty()) continue;  // all fill
    // Consecutive taps from the first; moved back where the plane's end would be passed.
    const int begin = std::min(list.front().index, n - taps);
    first[std::size_t(o)] = begin;
    uint16_t* w = &weights[std::size_t(o) * std::size_t(taps)];
    double covered = 0;
    int total = 0;
    uint16_t* largest = w + (list.front().index - begin);
    for (const auto& tap : list) {
      uint16_t& slot = w[tap.index - begin];
      slot = uint16_t(std::lround(tap.weight * unit));
      covered += tap.weight;
      total += slot;
      if (slot > *largest) largest = &slot;
    }
    const double uncovered = 1.0 - covered;
    int fill_weight = uncovered > 1e-6 ? int(std::lround(uncovered * unit)) : 0;
    // Rounding may leave the sum a step off the unit: the largest share takes the difference.
    const int rest = unit - total - fill_weight;
    if (fill_weight > *largest) {
      fill_weight += rest;
    } else {
      *largest = uint16_t(*largest + rest);
    }
    fill[std::size_t(o)] = uint16_t(fill_weight);
  }
}

void PlaneResampler::configure(const PlaneGeometry& geometry, bool average) {
  if (configured_ && geometry == geometry_ && average == average_) return;
  geometry_ = geometry;
  average_ = average;
  columns_.build(geometry.source_width, geometry.x, geometry.width, geometry.out_x,
                 geometry.out_width, average);
  rows_.build(geometry.source_height, geometry.y, geometry.height, geometry.out_y,
              geometry.out_height, average);
  sums_.assign(std::size_t(geometry.source_width), 0);
  configured_ = true;
}

const uint8_t* const* ResampleAxis::source_lines(int index, const uint8_t* source, std::ptrdiff_t stride,
                                                 std::vector<const uint8_t*>& lines) const {
  lines.resize(std::size_t(taps));
  const int start = first[std::size_t(index)];
  for (int k = 0; k < taps; ++k) lines[std::size_t(k)] = source + std::ptrdiff_t(start + k) * stride;
  return lines.data();
}

int PlaneResampler::source_rows_needed(int row) const {
  return rows_.first[std::size_t(row)] + rows_.taps;
}

void PlaneResampler::make_row(int row, const uint8_t* source, std::ptrdiff_t stride, uint8_t* out,
                              uint8_t fill) {
  const int taps = rows_.taps;
  const uint8_t* const* rows = rows_.source_lines(row, source, stride, row_lines_);
  mix_rows(rows, &rows_.weights[std::size_t(row) * std::size_t(taps)], taps,
           uint16_t(rows_.fill[std::size_t(row)] * fill), geometry_.source_width, sums_.data());
  const uint32_t fill_unit = uint32_t(fill) * 256u;
  switch (columns_.taps) {
    case 1: mix_columns<1>(sums_.data(), columns_, fill_unit, out); break;
    case 2: mix_columns<2>(sums_.data(), columns_, fill_unit, out); break;
    case 3: mix_columns<3>(sums_.data(), columns_, fill_unit, out); break;
    case 4: mix_columns<4>(sums_.data(), columns_, fill_unit, out); break;
    case 5: mix_columns<5>(sums_.data(), columns_, fill_unit, out); break;
    default: mix_columns<0>(sums_.data(), columns_, fill_unit, out); break;
  }
}

}  // namespace pavonar::media
