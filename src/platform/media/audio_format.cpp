/*
 * Admits a stream description only when its fields agree, so that code holding an AudioFormat can
 * divide and index by them.
 */
#include "platform/media/audio_format.h"

namespace pavonar::media {

AudioFormatPtr AudioFormat::create(const AudioStreamBasicDescription& d) {
  // Written as a negated comparison so that a NaN rate is refused too.
  if (d.format_id != kAudioFormatLinearPCM || !(d.sample_rate > 0) || d.channels_per_frame == 0 ||
      d.bits_per_channel == 0 || d.bits_per_channel % 8 != 0 || d.frames_per_packet != 1) {
    return nullptr;
  }
  const uint32_t channels_per_buffer = d.is_non_interleaved() ? 1 : d.channels_per_frame;
  if (d.bytes_per_frame < channels_per_buffer * (d.bits_per_channel / 8) ||
      d.bytes_per_packet != d.bytes_per_frame) {
    return nullptr;
  }
  return AudioFormatPtr(new AudioFormat(d));
}

}  // namespace pavonar::media
