#pragma once
// PCM buffers: frames of audio in a format, either in memory of their own or wrapped around
// someone else's bytes without copying.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/audio_format.h"

namespace pavonar::media {

class PcmBuffer;
using PcmBufferPtr = std::shared_ptr<PcmBuffer>;

class PcmBuffer {
 public:
  // A buffer with room for `frame_capacity` frames of `format`, frame length 0. nullptr for
  // no format or no capacity.
  static PcmBufferPtr create(AudioFormatPtr format, uint32_t frame_capacity);

  // Wraps `buffers` (one per buffer of the format) without copying; the bytes are read-only.
  // Capacity and frame length are the whole frames the smallest buffer holds. `deallocator`
  // runs when the PCM buffer is destroyed, so the owner of the bytes can let them go then.
  // nullptr when the number of buffers does not match the format.
  static PcmBufferPtr create_no_copy(AudioFormatPtr format, std::vector<AudioBuffer> buffers,
                                     std::function<void()> deallocator);

  ~PcmBuffer();
  PcmBuffer(const PcmBuffer&) = delete;
  PcmBuffer& operator=(const PcmBuffer&) = delete;

  const AudioFormat& format() const { return *format_; }
  const AudioFormatPtr& format_ptr() const { return format_; }
  uint32_t frame_capacity() const { return frame_capacity_; }
  uint32_t frame_length() const { return frame_length_; }
  // False (and no change) beyond the capacity.
  bool set_frame_length(uint32_t frames);

  std::size_t buffer_count() const { return buffers_.size(); }
  const uint8_t* data(std::size_t buffer) const { return buffers_.at(buffer).data; }
  // Writable bytes of a buffer of its own; nullptr for a wrapped buffer.
  uint8_t* mutable_data(std::size_t buffer);
  // Bytes of the frames in use: frame length × bytes per frame.
  std::size_t byte_size(std::size_t buffer) const;
  bool is_wrapped() const { return storage_.empty(); }

 private:
  PcmBuffer() = default;
  AudioFormatPtr format_;
  uint32_t frame_capacity_ = 0;
  uint32_t frame_length_ = 0;
  std::vector<AudioBuffer> buffers_;
  std::vector<std::vector<uint8_t>> storage_;
  std::function<void()> deallocator_;
};

}  // namespace pavonar::media
