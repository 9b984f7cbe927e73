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

class PcmBuffer;
class SampleBuffer;
using SampleBufferPtr = std::shared_ptr<SampleBuffer>;

// Flag for SampleBuffer::audio_buffer_list: every buffer must start on a 16-byte boundary.
inline constexpr uint32_t kAudioBufferListAssure16ByteAlignment = 1;

// Views of a sample's audio bytes together with the blocks that keep them alive.
struct RetainedAudioBufferList {
  std::vector<AudioBuffer> buffers;
  std::vector<BytesPtr> blocks;
};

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

  // For a capture source that keeps one video sample between frames: refills `sample` when
  // the caller holds its only reference (nobody else can see it change), else puts a new
  // one in its place. A sample that was handed out is never changed while anybody holds it.
  static void refill_video(SampleBufferPtr& sample, PixelBufferPtr image, MediaTime time,
                           std::optional<uint32_t> orientation = std::nullopt);
  // Lets go of the picture of a sample that only the caller holds, so that the picture's
  // pool can hand it out again while the sample waits for its next refill.
  static void release_image_if_unshared(const SampleBufferPtr& sample);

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

  // The audio bytes as buffer views, without copying. None when the sample is not audio,
  // needs more than `max_buffers` buffers, is shorter than its frames say, or misses the
  // alignment that `flags` asks for.
  std::optional<RetainedAudioBufferList> audio_buffer_list(std::size_t max_buffers,
                                                           uint32_t flags) const;

  // Copies `frames` frames from `frame_offset` on into `into`, which must have the sample's
  // stream description and room for them, and sets its frame length. False, with `into`
  // unchanged, when anything does not fit.
  bool copy_pcm_data(uint32_t frame_offset, uint32_t frames, PcmBuffer& into) const;

  void invalidate() { valid_ = false; }

 private:
  friend class JpegCompressionSession;  // refills its own output sample when nobody else holds it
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
