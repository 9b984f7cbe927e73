/*
 * Encodes pixel buffers to JPEG on the calling thread and passes the samples to the callback given
 * at creation. encode_frame holds the mutex while it converts the input if needed, takes back
 * released buffers and encodes into the ring's next one, and unlocks before it calls out. The
 * reused sample and the ring are linked: the sample must drop its bytes before the ring looks for
 * free buffers. After invalidate, encode_frame and complete_frames report an invalid session,
 * while set_property still works.
 */
#include "platform/media/compression_session.h"

#include "platform/media/sole_reference.h"

namespace pavonar::media {

namespace {

constexpr int kMaxDimension = 16384;
// The newest picture, one or two being sent, and room for a receiver that keeps a few.
constexpr std::size_t kPictureBuffers = 8;

}  // namespace

JpegCompressionSession::JpegCompressionSession(int width, int height)
    : width_(width),
      height_(height),
      pictures_(kPictureBuffers, JpegEncoder::max_jpeg_size(width, height)) {}

Status JpegCompressionSession::create(int width, int height,
                                      const Attributes& source_image_attributes,
                                      CompressionOutputCallback output_callback,
                                      void* output_refcon, JpegCompressionSessionPtr& session) {
  // Cleared first, so the caller holds no session after any failure below.
  session.reset();
  // Checked before construction, because the constructor already sizes the ring's buffers from
  // these dimensions.
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
      !output_callback) {
    return kStatusParameterError;
  }
  JpegCompressionSessionPtr made(new JpegCompressionSession(width, height));
  made->source_attributes_ = source_image_attributes;
  made->callback_ = std::move(output_callback);
  made->refcon_ = output_refcon;
  Attributes pool_attributes = Attributes::object();
  pool_attributes[kAttrWidth] = width;
  pool_attributes[kAttrHeight] = height;
  // This format at the session's size meets the `direct` test in encode_frame, so frames drawn
  // into the pool's buffers skip the conversion.
  pool_attributes[kAttrPixelFormat] = static_cast<uint32_t>(PixelFormat::yuv420_full);
  pool_attributes[kAttrIOSurfaceProperties] = Attributes::object();
  made->pool_ = PixelBufferPool::create(pool_attributes);
  if (!made->pool_) return kStatusAllocationFailed;
  session = std::move(made);
  return kStatusOk;
}

// Only quality is stored and affects encoding; for the other properties the value is checked and
// then dropped.
Status JpegCompressionSession::set_property(CompressionProperty property,
                                            const PropertyValue& value) {
  std::lock_guard lock(mutex_);
  switch (property) {
    case CompressionProperty::field_count:
      if (!std::holds_alternative<int32_t>(value)) return kStatusParameterError;
      return std::get<int32_t>(value) == 1 ? kStatusOk : kStatusPropertyNotSupported;
    case CompressionProperty::allow_frame_reordering:
    case CompressionProperty::real_time:
    case CompressionProperty::prioritize_encoding_speed_over_quality:
      return std::holds_alternative<bool>(value) ? kStatusOk : kStatusParameterError;
    case CompressionProperty::max_frame_delay_count:
      return std::holds_alternative<int32_t>(value) ? kStatusOk : kStatusParameterError;
    case CompressionProperty::quality: {
      if (!std::holds_alternative<float>(value)) return kStatusParameterError;
      const float quality = std::get<float>(value);
      // Written as a negated range so that NaN, which fails both comparisons, is refused too.
      if (!(quality >= 0.0f && quality <= 1.0f)) return kStatusParameterError;
      quality_ = quality;
      return kStatusOk;
    }
  }
  return kStatusPropertyNotSupported;
}

float JpegCompressionSession::quality() const {
  std::lock_guard lock(mutex_);
  return quality_;
}

void JpegCompressionSession::set_output_released_handler(OutputReleasedHandler handler) {
  std::lock_guard lock(mutex_);
  released_handler_ = std::move(handler);
}

Status JpegCompressionSession::complete_frames() {
  std::lock_guard lock(mutex_);
  return valid_ ? kStatusOk : kStatusInvalidSession;
}

// Waits for a frame that is being encoded, since that holds the mutex. callback_ stays in place:
// this may be called from inside it, and a std::function must not be destroyed while it runs.
void JpegCompressionSession::invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
  converted_.reset();
  transfer_.reset();
  output_.reset();
}

void JpegCompressionSession::reclaim_output_sample() {
  // Nobody kept the last frame's sample: it lets go of that frame's bytes, so the ring sees
  // who really still holds them, and is refilled for the next frame.
  if (is_sole_reference(output_)) {
    // If the encoder then fails, output_ stays without bytes until a later frame fills it.
    output_->buffers_.front().reset();
  }
}

// Refills the previous sample when no receiver holds it. Otherwise a new one takes its place in
// output_, and the receiver's sample keeps its own bytes and time.
SampleBufferPtr JpegCompressionSession::output_sample(foundation::DataPtr jpeg, MediaTime time) {
  if (is_sole_reference(output_)) {
    output_->num_samples_ = 1;
    output_->valid_ = true;
    output_->ready_ = true;
    output_->time_ = time;
    output_->buffers_.front() = std::move(jpeg);
    return output_;
  }
  output_ = SampleBuffer::make_data(std::move(jpeg), time);
  return output_;
}

Status JpegCompressionSession::encode_frame(const PixelBufferPtr& image,
                                            MediaTime presentation_time, MediaTime /*duration*/,
                                            void* source_frame_refcon, uint32_t* info_flags_out) {
  // Set before the checks, so the caller reads 0 even when an error is returned.
  if (info_flags_out) *info_flags_out = 0;
  SampleBufferPtr sample;
  Status status = kStatusOk;
  std::size_t released = 0;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return kStatusInvalidSession;
    if (!image) return kStatusParameterError;
    const PixelBuffer* input = image.get();
    const bool direct =
        image->width() == width_ && image->height() == height_ &&
        (image->format() == PixelFormat::yuv420_full || image->format() == PixelFormat::bgra);
    if (!direct) {
      // Made on first need and then overwritten for each converted frame. That works because
      // encoding finishes under the same lock.
      if (!converted_) converted_ = pool_->create_pixel_buffer();
      if (!transfer_) {
        transfer_ = PixelTransferSession::create();
        transfer_->set_scaling_mode(ScalingMode::letterbox);
        transfer_->set_downsampling_mode(DownsamplingMode::average);
      }
      if (!converted_) return kStatusAllocationFailed;
      // Letterboxing keeps the proportions: 1920 x 1200 into 1280 x 720 scales by 0.6 to 1152 x
      // 720 and leaves 128 columns for bars.
      const Status transferred = transfer_->transfer(*image, *converted_);
      if (transferred != kStatusOk) return transferred;
      input = converted_.get();
    }
    // Must come before collect_released: otherwise output_ would still hold the last picture's
    // bytes, and that picture could not be counted as released in this call.
    reclaim_output_sample();
    // No path returns between here and the handler loop, so the count is reported even when
    // encoding fails.
    released = pictures_.collect_released();
    if (encoder_.encode_into(*input, jpeg_quality(quality_), pictures_.next())) {
      sample = output_sample(pictures_.hand_out(), presentation_time);
    } else {
      status = kStatusEncoderFailed;
    }
  }
  // Outside the lock, so the callbacks may use the session (set a property, invalidate it);
  // the output callback never changes after creation, the released handler only before the
  // first frame.
  if (released_handler_) {
    for (; released > 0; --released) released_handler_();
  }
  // The local `sample` keeps the picture alive even if the callback invalidates the session. It
  // goes away on return, which lets the next frame reuse output_ if no receiver kept it.
  callback_(refcon_, source_frame_refcon, status, 0, sample);
  return status;
}

}  // namespace pavonar::media
