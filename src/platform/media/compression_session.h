#pragma once
// The JPEG compression session: encodes pixel buffers of a fixed size into JPEG pictures and
// hands each one to an output callback as a sample buffer holding one immutable shared byte
// buffer.
//
// Frames are encoded on the calling thread, and the output callback runs on that thread
// before encode_frame returns, whatever the maximum frame delay. Input in the pool's format
// (full-range planar 4:2:0) of the session's size is compressed straight from its planes;
// any other supported input is first scaled (letterboxed) into a buffer of the session.
//
// Each picture's bytes are an immutable shared buffer taken from a small ring that the
// session refills once every receiver has let go of a buffer, and the sample buffer carrying
// it is refilled the same way; so once warm a session allocates nothing per frame unless
// receivers keep more pictures than the ring holds.

#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "platform/media/jpeg_encoder.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/sample_buffer.h"
#include "platform/media/shared_buffer_ring.h"
#include "platform/media/status.h"
#include "platform/media/transfer_session.h"

namespace pavonar::media {

// Information flags of an encoded frame.
inline constexpr uint32_t kEncodeInfoAsynchronous = 1u << 0;
inline constexpr uint32_t kEncodeInfoFrameDropped = 1u << 1;

enum class CompressionProperty {
  field_count,                             // int32_t; only 1 (progressive frames)
  allow_frame_reordering,                  // bool
  real_time,                               // bool
  prioritize_encoding_speed_over_quality,  // bool
  max_frame_delay_count,                   // int32_t
  quality,                                 // float, 0…1
};
using PropertyValue = std::variant<bool, int32_t, float>;

class JpegCompressionSession;
using JpegCompressionSessionPtr = std::shared_ptr<JpegCompressionSession>;

// (output reference given at creation, the frame's reference, status, information flags,
// the encoded picture or nullptr on failure)
using CompressionOutputCallback =
    std::function<void(void* output_refcon, void* source_frame_refcon, Status status,
                       uint32_t info_flags, const SampleBufferPtr& sample)>;
// Told once for each emitted picture whose bytes every receiver has let go of.
using OutputReleasedHandler = std::function<void()>;

class JpegCompressionSession {
 public:
  // kStatusParameterError for sizes that are not positive (or too large) or no callback.
  static Status create(int width, int height, const Attributes& source_image_attributes,
                       CompressionOutputCallback output_callback, void* output_refcon,
                       JpegCompressionSessionPtr& session);

  // kStatusParameterError for a value of the wrong type or range.
  Status set_property(CompressionProperty property, const PropertyValue& value);
  float quality() const;

  // Set before the first frame. It runs on the encoding thread inside a later encode_frame,
  // before that frame's output callback, once for each earlier picture whose buffer the
  // session found released by every receiver and took back.
  void set_output_released_handler(OutputReleasedHandler handler);

  // Encodes one frame. Problems found before encoding (no buffer, a format the session cannot
  // read, an invalidated session) are returned and no callback runs; a failure of the
  // encoder itself reaches the callback with its status and is returned as well.
  Status encode_frame(const PixelBufferPtr& image, MediaTime presentation_time, MediaTime duration,
                      void* source_frame_refcon = nullptr, uint32_t* info_flags_out = nullptr);

  // Every frame has been emitted by the time encode_frame returns, so there is nothing to wait
  // for; kept for callers that finish a session the usual way.
  Status complete_frames();
  void invalidate();

  // 1280 × 720 (the session's size) buffers in the format the encoder reads fastest.
  const PixelBufferPoolPtr& pixel_buffer_pool() const { return pool_; }
  const Attributes& source_image_attributes() const { return source_attributes_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  JpegCompressionSession(int width, int height);
  SampleBufferPtr output_sample(foundation::DataPtr jpeg, MediaTime time);
  void reclaim_output_sample();

  mutable std::mutex mutex_;
  int width_ = 0;
  int height_ = 0;
  Attributes source_attributes_;
  CompressionOutputCallback callback_;
  void* refcon_ = nullptr;
  float quality_ = 0.5f;
  bool valid_ = true;
  PixelBufferPoolPtr pool_;
  JpegEncoder encoder_;
  PixelTransferSessionPtr transfer_;  // for input that is not in the pool's format and size
  PixelBufferPtr converted_;
  SharedBufferRing pictures_;
  SampleBufferPtr output_;  // reused when the last receiver let go of it
  OutputReleasedHandler released_handler_;
};

}  // namespace pavonar::media
