// The frame encoder of platform level 16 and later: each accepted frame is turned (when the
// capture says it lies on its side), letterbox-scaled into one reused 1280 × 720 buffer and
// compressed; the JPEG becomes the newest frame. Sessions and buffers are made once and
// reused, and rebuilt when the picture quality changes.

#include "broadcast/sample_handler.h"
#include "common/shared_settings.h"
#include "platform/log/log.h"

namespace pavonar::broadcast {
namespace {

constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;

bool quarter_turn(uint32_t orientation) { return orientation == 8 || orientation == 6; }

float compression_quality(int64_t quality) {
  return quality == 0 ? 0.5f : static_cast<float>(quality) / 100.0f;
}

// The same pixels under a fresh buffer whose attributes describe a plain surface: the pixel
// format description folded into the top level, no surface properties.
media::PixelBufferPtr remake_around_surface(const media::PixelBufferPtr& input) {
  media::Attributes attributes = input->creation_attributes();
  if (!attributes.is_object()) attributes = media::Attributes::object();
  auto description = attributes.find(media::kAttrPixelFormatDescription);
  if (description != attributes.end() && description->is_object() && !description->empty()) {
    media::Attributes entries = *description;
    attributes.erase(media::kAttrPixelFormatDescription);
    for (auto& [key, value] : entries.items()) attributes[key] = value;
  }
  attributes[media::kAttrIOSurfaceProperties] = media::Attributes::object();
  return media::PixelBuffer::create_with_surface(input->surface(), input->width(), input->height(),
                                                 input->format(), std::move(attributes));
}

}  // namespace

void SampleHandler::processVideoVT(media::PixelBufferPtr pixelBuffer, uint32_t orientation, media::MediaTime time) {
  _quality = _shareDefaults->integer_for_key(common::kQuality);

  // The capture may hand the surface on as soon as its own buffer is released, so the
  // original stays referenced until this frame is done.
  media::PixelBufferPtr captured = pixelBuffer;
  if (pixelBuffer->is_surface_backed()) {
    pixelBuffer = remake_around_surface(captured);
    if (!pixelBuffer) {
      // Without the re-made buffer the frame cannot go on.
      endVideoWork(false);
      return;
    }
  }

  if (_lastQuality != _quality) {
    log::nslog("Allocating new buffers");
    _lastQuality = _quality;
    if (!(_compressionSession && _finished)) {
      if (_compressionSession) {
        _compressionSession->complete_frames();
        _compressionSession->invalidate();
        _compressionSession.reset();
      }
      session_asked_for_ = true;
      media::JpegCompressionSessionPtr session;
      media::Status status = media::JpegCompressionSession::create(
          kFrameWidth, kFrameHeight, pixelBuffer->creation_attributes(), &SampleHandler::compressionOutputCallback,
          this, session);
      if (status != media::kStatusOk) {
        log::warning("Compression session failed: %i", static_cast<int>(status));
        endVideoWork(false);
        return;
      }
      session->set_property(media::CompressionProperty::field_count, int32_t{1});
      session->set_property(media::CompressionProperty::allow_frame_reordering, false);
      session->set_property(media::CompressionProperty::real_time, true);
      session->set_property(media::CompressionProperty::prioritize_encoding_speed_over_quality, true);
      session->set_property(media::CompressionProperty::max_frame_delay_count, int32_t{0});
      session->set_property(media::CompressionProperty::quality, compression_quality(_quality));
      session->set_output_released_handler([] { log::debug("NSData deallocator"); });
      _compressionSession = std::move(session);
    }
  }

  if (!_destPixelBufferTransfered && _compressionSession)
    _destPixelBufferTransfered = _compressionSession->pixel_buffer_pool()->create_pixel_buffer();
  if (!_transferSession) {
    _transferSession = media::PixelTransferSession::create();
    _transferSession->set_scaling_mode(media::ScalingMode::letterbox);
    _transferSession->set_real_time(true);
    _transferSession->set_downsampling_mode(media::DownsamplingMode::average);
  }

  const bool turn = quarter_turn(orientation);
  if (turn) {
    // Made for the input's size; a capture that changes size gets a new one.
    if (!_destPixelBufferRotated || _destPixelBufferRotated->width() != pixelBuffer->height() ||
        _destPixelBufferRotated->height() != pixelBuffer->width() ||
        _destPixelBufferRotated->format() != pixelBuffer->format()) {
      media::Attributes attributes =
          _destPixelBufferTransfered ? _destPixelBufferTransfered->creation_attributes() : media::Attributes::object();
      attributes[media::kAttrWidth] = pixelBuffer->height();
      attributes[media::kAttrHeight] = pixelBuffer->width();
      _destPixelBufferRotated =
          media::PixelBuffer::create(pixelBuffer->height(), pixelBuffer->width(), pixelBuffer->format(), attributes);
    }
    if (!_rotateSession) _rotateSession = media::PixelRotationSession::create();
    _rotateSession->set_rotation(orientation == 8 ? media::Rotation::cw90 : media::Rotation::ccw90);
    if (_destPixelBufferRotated) _rotateSession->rotate(*pixelBuffer, *_destPixelBufferRotated);
    pixelBuffer.reset();
    captured.reset();
    if (_destPixelBufferRotated && _destPixelBufferTransfered)
      _transferSession->transfer(*_destPixelBufferRotated, *_destPixelBufferTransfered);
  } else {
    if (_destPixelBufferTransfered) _transferSession->transfer(*pixelBuffer, *_destPixelBufferTransfered);
    pixelBuffer.reset();
    captured.reset();
  }

  _frameStored = false;
  media::Status status = _compressionSession && _destPixelBufferTransfered
                             ? _compressionSession->encode_frame(_destPixelBufferTransfered, time,
                                                                 media::MediaTime::invalid())
                             : media::kStatusParameterError;
  if (status != media::kStatusOk) {
    // Before any session was asked for the failure is expected: the frame after it makes
    // the session, and the owed picture brings that frame at once.
    if (session_asked_for_)
      log::warning("Failed to encode frame with code: %i", static_cast<int>(status));
    else
      log::nslog("Failed to encode frame with code: %i", static_cast<int>(status));
    _lastQuality = -1;
  }
  if (!turn) {
    if (_rotateSession) {
      _rotateSession->invalidate();
      _rotateSession.reset();
    }
    _destPixelBufferRotated.reset();
  }
  // The session hands its output over before the encode call returns.
  endVideoWork(_frameStored);
}

void SampleHandler::compressionOutputCallback(void* refcon, void*, media::Status status, uint32_t infoFlags,
                                              const media::SampleBufferPtr& sample) {
  auto* self = static_cast<SampleHandler*>(refcon);
  log::debug("compressionOutputCallback called with status %d infoFlags %d", static_cast<int>(status),
             static_cast<int>(infoFlags));
  if (status != media::kStatusOk) {
    log::warning("JPG encode failed with code: %i", static_cast<int>(status));
    return;
  }
  if (infoFlags & media::kEncodeInfoFrameDropped) {
    log::debug("JPG encode dropped frame.");
    return;
  }
  if (!sample || sample->num_samples() != 1 || !sample->is_valid() || !sample->data_is_ready()) return;
  foundation::DataPtr block = sample->data_buffer();
  if (!block) return;
  // The encoder's immutable bytes are handed on as they are, without a wrapper of their own:
  // the session reports ("NSData deallocator") when the last reader has let go of them.
  self->_screenData.replace(std::move(block));
  self->_frameStored = true;
  self->delayVideoForAudio();
}

void SampleHandler::tearDownEncoder() {
  if (_compressionSession) {
    _compressionSession->complete_frames();
    _compressionSession->invalidate();
    _compressionSession.reset();
  }
  if (_transferSession) {
    _transferSession->invalidate();
    _transferSession.reset();
  }
  if (_rotateSession) {
    _rotateSession->invalidate();
    _rotateSession.reset();
  }
  _destPixelBufferRotated.reset();
  _destPixelBufferTransfered.reset();
}

}  // namespace pavonar::broadcast
