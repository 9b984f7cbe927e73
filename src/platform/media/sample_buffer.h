#pragma once
// Sample buffers: one captured video frame (a pixel buffer with its presentation time and
// attachments) or one block of audio (bytes with their stream description).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/data.h"
#include "platform/media/audio_format.h"
#include "platform/media/pixel_buffer.h"

namespace pavonar::media {

// A point on the capture clock: value / timescale seconds.
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0 = invalid
  bool is_valid() const { return timescale > 0; }
  double seconds() const { return is_valid() ? double(value) / timescale : 0.0; }
  static MediaTime invalid() { return {}; }
};

using Bytes = foundation::Data;
using BytesPtr = foundation::DataPtr;

class SampleBuffer;
using SampleBufferPtr = std::shared_ptr<SampleBuffer>;

class SampleBuffer {
 public:
  // A video sample; `orientation` is the image orientation attachment (1, 3, 6, 8), absent
  // when the capture does not say.
  static SampleBufferPtr make_video(PixelBufferPtr image, MediaTime time,
                                    std::optional<uint32_t> orientation = std::nullopt);
  // An audio sample of `frames` frames. Interleaved data is one buffer; non-interleaved
  // data is one buffer per channel, each `frames * bytes_per_frame` long.
  static SampleBufferPtr make_audio(const AudioStreamBasicDescription& format, uint32_t frames,
                                    std::vector<BytesPtr> buffers, MediaTime time);
  // An encoded picture (the compression session's output).
  static SampleBufferPtr make_data(BytesPtr data, MediaTime time);

  long num_samples() const { return num_samples_; }
  bool is_valid() const { return valid_; }
  bool data_is_ready() const { return ready_; }
  MediaTime presentation_time() const { return time_; }

  const PixelBufferPtr& image_buffer() const { return image_; }
  std::optional<uint32_t> orientation() const { return orientation_; }

  const std::optional<AudioStreamBasicDescription>& audio_format() const { return audio_format_; }
  const std::vector<BytesPtr>& audio_buffers() const { return buffers_; }

  // The data block of an encoded picture or of interleaved audio (first buffer).
  BytesPtr data_buffer() const { return buffers_.empty() ? nullptr : buffers_.front(); }

  void invalidate() { valid_ = false; }

 private:
  SampleBuffer() = default;
  long num_samples_ = 0;
  bool valid_ = true;
  bool ready_ = true;
  MediaTime time_;
  PixelBufferPtr image_;
  std::optional<uint32_t> orientation_;
  std::optional<AudioStreamBasicDescription> audio_format_;
  std::vector<BytesPtr> buffers_;
};

}  // namespace pavonar::media
