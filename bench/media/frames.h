#pragma once
// Synthetic screen frames for the encoder benchmark: a desktop with windows of text, a
// photo-like area and a gradient, moving a little from frame to frame.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/pixel_buffer.h"

namespace pavonar::bench {

struct Input {
  std::string name;  // e.g. "bgra_2560x1440"
  int width = 0;
  int height = 0;
  media::PixelFormat format = media::PixelFormat::bgra;
  uint32_t orientation = 1;  // 6: the frame needs an anticlockwise quarter turn
};

const std::vector<Input>& inputs();

// `count` different frames of the input (NV12 is video range, BT.601).
std::vector<media::PixelBufferPtr> make_frames(const Input& input, int count);

// The frames back to back without row padding, as raw video tools read them.
bool write_raw(const std::vector<media::PixelBufferPtr>& frames, const std::string& path);

}  // namespace pavonar::bench
