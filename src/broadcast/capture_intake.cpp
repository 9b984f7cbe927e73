// Intake of captured samples: nothing is processed before the receiver channel's first
// connection; video frames are dropped, never queued, while one is in work. A dropped frame
// leaves a picture owed, which the screen source is asked for once it can be taken in.

#include "broadcast/sample_handler.h"

#include <utility>

#include "platform/device/device.h"
#include "platform/log/log.h"

namespace pavonar::broadcast {

void SampleHandler::processSampleBuffer(const media::SampleBufferPtr& sample, replaykit::SampleBufferType type) {
  if (!sample) return;
  if (!_clientConnected) {
    if (type != replaykit::SampleBufferType::video) return;
    _pictureOwedAtConnection = true;
    // The first connection may have come in meanwhile without seeing the debt.
    if (_clientConnected && _pictureOwedAtConnection.exchange(false)) pictureOwed();
    return;
  }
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
      if (!beginVideoWork()) {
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
        endVideoWork(false);
      }
      return;
    }
    case replaykit::SampleBufferType::audio_mic:
      return;
  }
}

bool SampleHandler::beginVideoWork() {
  std::lock_guard lock(video_work_mutex_);
  if (_processVideoSemaphore.try_wait()) return true;
  _frameDroppedInWork = true;
  return false;
}

void SampleHandler::endVideoWork(bool stored) {
  bool owed = !stored;
  {
    // Together with the drop's mark, so a frame dropped just before the end is not missed.
    std::lock_guard lock(video_work_mutex_);
    _processVideoSemaphore.signal();
    owed = std::exchange(_frameDroppedInWork, false) || owed;
  }
  if (owed) pictureOwed();
}

}  // namespace pavonar::broadcast
