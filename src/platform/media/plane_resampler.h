#pragma once
// Resampling of one 8-bit plane into a rectangle of another, row by row.
//
// The source is drawn over a rectangle of the destination's pixel grid whose edges may fall
// between pixels (a chroma plane under a letterbox of odd offset); each destination pixel is
// the mix of the source pixels it covers and, for the part it does not cover, a fill value.
// When shrinking with `average`, every source pixel counts in proportion to the area it
// covers (2:1, 3:1, 1.5:1 and odd ratios alike); otherwise, and when enlarging, a pixel is
// interpolated linearly between the two source pixels nearest its centre.
//
// Weights are steps of 1/256 per axis that sum to one, so a plane of one value keeps it
// exactly; the two passes round once, at the end.
// Rows are made in order by the caller, which learns from source_rows_needed() how much of
// the source has to be ready (so a source converted band by band stays in the cache).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pavonar::media {

// Where a source plane lands: its pixels cover [x, x + width) × [y, y + height) of the
// destination (fractions allowed); the resampler makes destination pixels
// [out_x, out_x + out_width) × [out_y, out_y + out_height).
struct PlaneGeometry {
  int source_width = 0;
  int source_height = 0;
  double x = 0, y = 0, width = 0, height = 0;
  int out_x = 0, out_y = 0, out_width = 0, out_height = 0;
  bool operator==(const PlaneGeometry&) const = default;
};

// The weights along one axis: each output pixel reads `taps` consecutive source pixels from
// its first; the picture covers source pixels [0, source_size) laid over [start, start +
// length) of the output grid, and output pixels [out_first, out_first + out_count) are made.
// Weights are in steps of 1/`unit`.
struct ResampleAxis {
  int taps = 0;
  std::vector<int> first;         // per output pixel
  std::vector<uint16_t> weights;  // taps per output pixel
  std::vector<uint16_t> fill;     // per output pixel: unit minus the sum of its weights
  void build(int source_size, double start, double length, int out_first, int out_count,
             bool average, int unit = 256);
  // The `taps` source lines (rows or columns) that output pixel `index` reads, laid out in
  // `lines`, which keeps its room from one call to the next.
  const uint8_t* const* source_lines(int index, const uint8_t* source, std::ptrdiff_t stride,
                                     std::vector<const uint8_t*>& lines) const;
};

class PlaneResampler {
 public:
  // Recomputes the weights only when the geometry or the mode changed.
  void configure(const PlaneGeometry& geometry, bool average);

  int rows() const { return geometry_.out_height; }
  // One past the last source row that output row `row` (0 = the first made) reads.
  int source_rows_needed(int row) const;

  // Makes output row `row` into `out` (its first pixel), reading the source plane at
  // `source` with `stride` bytes per row; uncovered parts of pixels get `fill`.
  void make_row(int row, const uint8_t* source, std::ptrdiff_t stride, uint8_t* out,
                uint8_t fill);

 private:
  PlaneGeometry geometry_;
  bool average_ = true;
  bool configured_ = false;
  ResampleAxis columns_;
  ResampleAxis rows_;
  std::vector<const uint8_t*> row_lines_;  // the source rows of the output row being made
  std::vector<uint16_t> sums_;  // one row mixed vertically, 1/256 units, at source width
};

}  // namespace pavonar::media
