#pragma once
// The 44-byte header in front of the receiver's audio stream. Its two sizes are fixed
// placeholders: the stream goes on until its connection closes.

#include <array>
#include <cstdint>

#include "platform/media/audio_format.h"

namespace pavonar::broadcast {

std::array<uint8_t, 44> wav_header(const media::AudioStreamBasicDescription& out_format);

}  // namespace pavonar::broadcast
