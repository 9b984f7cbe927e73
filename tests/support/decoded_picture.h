#pragma once
// Encoded pictures decoded for checks on pixels: greyscale, with the box of bright pixels.

#include <cstdint>
#include <ostream>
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

// A colour in 8-bit parts; -1 each when unknown.
struct Colour {
  int r = -1, g = -1, b = -1;
  // Within `tolerance` of 0xRRGGBB in every part.
  bool near(uint32_t rgb, int tolerance = 10) const;
};
std::ostream& operator<<(std::ostream& os, const Colour& colour);

// The mean colour of the rectangle [x0, x1) × [y0, y1) of a JPEG; unknown when the bytes are
// no JPEG or the rectangle does not lie inside it.
Colour mean_colour(const std::string& jpeg, int x0, int y0, int x1, int y1);

// The bounding box of pixels brighter than mid-grey (empty when there are none).
PictureBox bright_box(const DecodedPicture& picture);

}  // namespace pavonar::test
