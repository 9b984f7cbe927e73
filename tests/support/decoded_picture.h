#pragma once
// Encoded pictures decoded for checks on pixels: greyscale, with the box of bright pixels.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/data.h"

namespace pavonar::test {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> luma;  // decoded as greyscale
  uint8_t at(int x, int y) const { return luma[std::size_t(y) * width + x]; }
  // Mean grey level of the rectangle [x0, x1) × [y0, y1).
  double mean(int x0, int y0, int x1, int y1) const;
};

// An empty picture when the bytes are not a JPEG.
DecodedPicture decode_jpeg(const uint8_t* bytes, std::size_t size);
DecodedPicture decode_jpeg(const foundation::DataPtr& jpeg);
DecodedPicture decode_jpeg(const std::string& jpeg);

struct PictureBox {
  int x = 0, y = 0, width = 0, height = 0;
};

// The bounding box of pixels brighter than mid-grey (empty when there are none).
PictureBox bright_box(const DecodedPicture& picture);

}  // namespace pavonar::test
