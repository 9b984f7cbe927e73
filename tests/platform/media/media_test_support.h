#pragma once
// Frames with known content for the media tests, and a JPEG decoder to check results on
// decoded pixels.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/foundation/data.h"
#include "platform/media/pixel_buffer.h"
#include "support/decoded_picture.h"

namespace pavonar::media::test {

// A colour as Y, Cb, Cr on the full-range scale and as B, G, R.
struct Shade {
  uint8_t b, g, r;
};
inline constexpr Shade kBlack{0, 0, 0};
inline constexpr Shade kWhite{255, 255, 255};

// A buffer of `format` whose pixel (x, y) shows paint(x, y); YCbCr formats get the shade
// converted with the full-range matrix and, for video range, squeezed to 16…235 / 16…240.
PixelBufferPtr make_frame(int width, int height, PixelFormat format,
                          const std::function<Shade(int x, int y)>& paint);

// JPEG checks on decoded pixels.
using Decoded = pavonar::test::DecodedPicture;
using Box = pavonar::test::PictureBox;
using pavonar::test::bright_box;
using pavonar::test::decode_jpeg;

}  // namespace pavonar::media::test
