#pragma once
// Resampling of a BGRA picture to another size, row by row, with the weights of
// plane_resampler.h (every source pixel counts by its area when shrinking with `average`).
//
// Colour conversion is linear, so averaging BGRA and converting the small picture gives the
// colours that converting first and averaging the planes would, for a fraction of the
// conversion work. Each output row is mixed from its source rows first (the only pass that
// reads the source, once, 16 bytes at a time) and then across, at the output's width.
// Shrinking by exactly 2, 3 or 1.5 on both sides (2560x1440, 3840x2160 or 1920x1080 to
// 1280x720) takes the rounded area average in a single pass of small integer weights where
// the CPU has AVX2.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/plane_resampler.h"

namespace pavonar::media {

class BgraResampler {
 public:
  // Recomputes the weights only when the sizes or the mode changed.
  void configure(int source_width, int source_height, int out_width, int out_height,
                 bool average);

  // Output row `row` (out_width pixels of 4 bytes) into `out`, from the source at `source`
  // with `stride` bytes per row.
  void make_row(int row, const uint8_t* source, std::ptrdiff_t stride, uint8_t* out);

  // Whether rows are made with AVX2: where the CPU has it, unless PAVONAR_NO_AVX2=1 was set
  // when the process first resampled. Both paths give the area average (the AVX2 shortcuts
  // round it exactly, the weighted passes to within one level).
  static bool uses_avx2();

 private:
  int source_width_ = 0;
  int source_height_ = 0;
  int out_width_ = 0;
  int out_height_ = 0;
  bool average_ = true;
  bool configured_ = false;
  // Ratios with weights simple enough for a pass of their own, when averaging.
  enum class Shortcut { none, half, third, two_thirds };
  Shortcut shortcut_ = Shortcut::none;
  ResampleAxis rows_;
  std::vector<const uint8_t*> row_lines_;  // the source rows of the output row being made
  bool rows_fit_byte_weights_ = false;
  int column_pairs_ = 0;               // taps across, rounded up to pairs
  std::vector<int> column_first_;      // per output pixel
  std::vector<uint32_t> column_pairs_weights_;  // per output pixel, two 16-bit weights each
  std::vector<uint32_t> column_pairs_wide_;     // the same, each four times (AVX2)
  std::vector<int16_t> sums_;          // a row mixed vertically: 4 channels, in 1/128
};

}  // namespace pavonar::media
