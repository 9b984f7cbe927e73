/*
 * Builds PCM buffers over owned or borrowed memory. Both factories fill the same list of buffer
 * descriptors, so reading works alike for either kind; storage_ is filled only for owned memory,
 * and its emptiness is what marks a buffer as wrapped. A borrowed buffer starts with all its
 * frames in use, an owned one with none until set_frame_length() is called.
 */
#include "platform/media/pcm_buffer.h"

#include <algorithm>
#include <limits>

namespace pavonar::media {

PcmBufferPtr PcmBuffer::create(AudioFormatPtr format, uint32_t frame_capacity) {
  if (!format || frame_capacity == 0) return nullptr;
  PcmBufferPtr buffer(new PcmBuffer());
  const std::size_t bytes = std::size_t(frame_capacity) * format->bytes_per_frame();
  // Interleaved stereo is one buffer of two channels; otherwise each buffer carries one channel.
  const uint32_t channels_per_buffer = format->is_interleaved() ? format->channel_count() : 1;
  buffer->storage_.reserve(format->buffer_count());
  for (uint32_t i = 0; i < format->buffer_count(); ++i) {
    buffer->storage_.emplace_back(bytes);
    buffer->buffers_.push_back({channels_per_buffer, buffer->storage_.back().data(), bytes});
  }
  buffer->format_ = std::move(format);
  buffer->frame_capacity_ = frame_capacity;
  return buffer;
}

PcmBufferPtr PcmBuffer::create_no_copy(AudioFormatPtr format, std::vector<AudioBuffer> buffers,
                                       std::function<void()> deallocator) {
  // On this and the later nullptr return the deallocator is not run, so the caller still has to
  // release the bytes.
  if (!format || buffers.size() != format->buffer_count()) return nullptr;
  std::size_t smallest = std::numeric_limits<std::size_t>::max();
  // A buffer with null data counts as empty, which brings the frame count to 0. At 4 bytes per
  // frame, sizes 4096 and 4090 give 1022 frames.
  for (const auto& b : buffers) smallest = std::min(smallest, b.data ? b.byte_size : 0);
  const std::size_t frames = smallest / format->bytes_per_frame();
  if (frames > std::numeric_limits<uint32_t>::max()) return nullptr;
  PcmBufferPtr buffer(new PcmBuffer());
  buffer->format_ = std::move(format);
  buffer->buffers_ = std::move(buffers);
  buffer->frame_capacity_ = buffer->frame_length_ = uint32_t(frames);
  buffer->deallocator_ = std::move(deallocator);
  return buffer;
}

PcmBuffer::~PcmBuffer() {
  if (deallocator_) deallocator_();
}

bool PcmBuffer::set_frame_length(uint32_t frames) {
  if (frames > frame_capacity_) return false;
  frame_length_ = frames;
  return true;
}

uint8_t* PcmBuffer::mutable_data(std::size_t buffer) {
  return is_wrapped() ? nullptr : storage_.at(buffer).data();
}

std::size_t PcmBuffer::byte_size(std::size_t buffer) const {
  (void)buffers_.at(buffer);
  return std::size_t(frame_length_) * format_->bytes_per_frame();
}

}  // namespace pavonar::media
