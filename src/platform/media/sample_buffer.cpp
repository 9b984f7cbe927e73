#include "platform/media/sample_buffer.h"

#include <cstring>

#include "platform/media/pcm_buffer.h"
#include "platform/media/sole_reference.h"

namespace pavonar::media {

namespace {

// Bytes one channel buffer (planar) or the one buffer (interleaved) needs for `frames`.
std::size_t buffer_bytes(const AudioStreamBasicDescription& format, uint64_t frames) {
  return std::size_t(frames * format.bytes_per_frame);
}

std::size_t buffer_count(const AudioStreamBasicDescription& format) {
  return format.is_non_interleaved() ? format.channels_per_frame : 1;
}

}  // namespace

SampleBufferPtr SampleBuffer::make_video(PixelBufferPtr image, MediaTime time,
                                         std::optional<uint32_t> orientation) {
  SampleBufferPtr sample(new SampleBuffer());
  sample->num_samples_ = 1;
  sample->valid_ = image != nullptr;
  sample->time_ = time;
  sample->image_ = std::move(image);
  sample->orientation_ = orientation;
  return sample;
}

void SampleBuffer::refill_video(SampleBufferPtr& sample, PixelBufferPtr image, MediaTime time,
                                std::optional<uint32_t> orientation) {
  if (!is_sole_reference(sample)) {
    sample = make_video(std::move(image), time, orientation);
    return;
  }
  sample->num_samples_ = 1;
  sample->valid_ = image != nullptr;
  sample->ready_ = true;
  sample->time_ = time;
  sample->image_ = std::move(image);
  sample->orientation_ = orientation;
  sample->audio_format_.reset();
  sample->buffers_.clear();
}

void SampleBuffer::release_image_if_unshared(const SampleBufferPtr& sample) {
  if (is_sole_reference(sample)) sample->image_.reset();
}

SampleBufferPtr SampleBuffer::make_audio(const AudioStreamBasicDescription& format, uint32_t frames,
                                         std::vector<BytesPtr> buffers, MediaTime time) {
  SampleBufferPtr sample(new SampleBuffer());
  sample->num_samples_ = frames;
  bool valid = buffers.size() == buffer_count(format) && format.bytes_per_frame > 0;
  for (const auto& buffer : buffers) {
    valid = valid && buffer && buffer->size() >= buffer_bytes(format, frames);
  }
  sample->valid_ = valid;
  sample->time_ = time;
  sample->audio_format_ = format;
  sample->buffers_ = std::move(buffers);
  return sample;
}

SampleBufferPtr SampleBuffer::make_data(BytesPtr data, MediaTime time) {
  SampleBufferPtr sample(new SampleBuffer());
  sample->num_samples_ = 1;
  sample->valid_ = data != nullptr;
  sample->time_ = time;
  sample->buffers_.push_back(std::move(data));
  return sample;
}

std::optional<RetainedAudioBufferList> SampleBuffer::audio_buffer_list(std::size_t max_buffers,
                                                                       uint32_t flags) const {
  if (!audio_format_ || !valid_ || buffers_.empty() || buffers_.size() > max_buffers) {
    return std::nullopt;
  }
  const auto& format = *audio_format_;
  const std::size_t bytes = buffer_bytes(format, uint64_t(num_samples_));
  const uint32_t channels = format.is_non_interleaved() ? 1 : format.channels_per_frame;
  RetainedAudioBufferList list;
  for (const auto& block : buffers_) {
    if (!block || block->size() < bytes) return std::nullopt;
    if ((flags & kAudioBufferListAssure16ByteAlignment) &&
        reinterpret_cast<uintptr_t>(block->data()) % 16 != 0) {
      return std::nullopt;
    }
    list.buffers.push_back({channels, block->data(), bytes});
    list.blocks.push_back(block);
  }
  return list;
}

bool SampleBuffer::copy_pcm_data(uint32_t frame_offset, uint32_t frames, PcmBuffer& into) const {
  if (!audio_format_ || !valid_ || into.is_wrapped() ||
      into.format().stream_description() != *audio_format_ ||
      uint64_t(frame_offset) + frames > uint64_t(num_samples_) || frames > into.frame_capacity() ||
      into.buffer_count() != buffers_.size()) {
    return false;
  }
  const auto& format = *audio_format_;
  const std::size_t offset = buffer_bytes(format, frame_offset);
  const std::size_t bytes = buffer_bytes(format, frames);
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    if (bytes > 0) std::memcpy(into.mutable_data(i), buffers_[i]->data() + offset, bytes);
  }
  into.set_frame_length(frames);
  return true;
}

}  // namespace pavonar::media
