// Intake of captured samples: nothing is processed before the receiver channel's first
// connection; video frames are dropped, never queued, while one is in work.

#include "broadcast/sample_handler.h"
#include "platform/device/device.h"
#include "platform/log/log.h"

namespace pavonar::broadcast {

void SampleHandler::processSampleBuffer(const media::SampleBufferPtr& sample, replaykit::SampleBufferType type) {
  if (!_clientConnected || !sample) return;
  std::weak_ptr<SampleHandler> weak = std::static_pointer_cast<SampleHandler>(shared_from_this());

  switch (type) {
    case replaykit::SampleBufferType::audio_app: {
      if (sample->num_samples() < 1 || !sample->is_valid() || !sample->data_is_ready()) return;
      if (!sample->audio_format()) return;
      setUpAudioFormats(*sample->audio_format());
      _processAudioQueue->async([weak, sample] {
        if (auto self = weak.lock()) self->processAudio(sample);
      });
      return;
    }
    case replaykit::SampleBufferType::video: {
      if (sample->num_samples() != 1 || !sample->is_valid() || !sample->data_is_ready() ||
          !sample->image_buffer())
        return;
      const media::MediaTime time = sample->presentation_time();
      const uint32_t orientation = sample->orientation().value_or(0);
      if (!_processVideoSemaphore.try_wait()) {
        log::debug("_processVideoSemaphore gelockt");
        return;
      }
      media::PixelBufferPtr pixels = sample->image_buffer();
      if (device::platform_at_least(16)) {
        _processVideoQueue->async([weak, pixels, orientation, time] {
          if (auto self = weak.lock()) self->processVideoVT(pixels, orientation, time);
        });
      } else if (memoryAvailable()) {
        _processVideoQueue->async([weak, pixels, orientation] {
          if (auto self = weak.lock()) self->processVideoCG(pixels, orientation);
        });
      } else {
        _processVideoSemaphore.signal();
      }
      return;
    }
    case replaykit::SampleBufferType::audio_mic:
      return;
  }
}

}  // namespace pavonar::broadcast
