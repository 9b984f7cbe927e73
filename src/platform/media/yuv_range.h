#pragma once
// Video-range (Y 16..235, CbCr 16..240) to full-range (0..255) samples, as JPEG stores them.

#include <cstdint>

namespace pavonar::media {

// In place over a w × h region of a luma plane.
void expand_luma_range(uint8_t* plane, int stride, int width, int height);

// In place over a w × h region of a Cb or Cr plane.
void expand_chroma_range(uint8_t* plane, int stride, int width, int height);

}  // namespace pavonar::media
