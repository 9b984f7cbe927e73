#pragma once
// The synthetic source's picture: colour bars, a block that moves with every frame, and the
// frame counter and capture time written in digits. The same frame index always gives the
// same pixels, whatever the buffer held before.

#include <cstdint>
#include <optional>

#include "platform/media/pixel_buffer.h"

namespace pavonar::replaykit {

// Draws frame `index` of a stream at `fps` frames per second into a BGRA or NV12 buffer
// (NV12 in video or full range as its format says); other formats are left alone. The
// capture time shown is index / fps. With `stamp`, the capture stamp is drawn too.
void draw_test_pattern(media::PixelBuffer& buffer, uint64_t index, int fps,
                       std::optional<uint64_t> stamp = std::nullopt);

}  // namespace pavonar::replaykit
