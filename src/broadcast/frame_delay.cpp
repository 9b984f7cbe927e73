// The delay line of SampleHandler: while sound is on, each new frame is also queued so that
// image requests, which take the oldest queued frame, show pictures about the audio delay
// late, in step with the sound the receiver plays.

#include "broadcast/sample_handler.h"
#include "common/shared_settings.h"
#include "platform/log/log.h"

namespace pavonar::broadcast {
namespace {
// The line holds at most this many frames plus one (an append is allowed up to this count).
constexpr std::size_t kDelayLineFull = 30;
}  // namespace

void SampleHandler::delayVideoForAudio() {
  if (!_audio) return;
  _audioDelay = _shareDefaults->integer_for_key(common::kAudioDelay);
  const int64_t rate = _currentFramerate;

  if (!_screenDataArray.exists()) {
    if (rate < 1) return;
    _screenDataArray.create();
  }
  const std::size_t count = _screenDataArray.count();
  if (rate == 0 && count > 0) {
    _screenDataArray.clear();
    log::debug("_screenDataArray removeAllObjects");
    return;
  }
  if (count > kDelayLineFull) {
    log::debug("_screenDataArray ist voll count: %li", static_cast<long>(count));
    return;
  }
  const float need = static_cast<float>(_audioDelay) / 1000.0f * static_cast<float>(rate);
  if (need > static_cast<float>(count)) {
    // Without a frame there is nothing to hold back.
    if (auto newest = _screenData.take_reference()) {
      const std::size_t now = _screenDataArray.append(std::move(newest));
      log::debug("_screenDataArray.count: %li", static_cast<long>(now));
    }
  } else {
    log::debug("_screenDataArray ist voll count: %li", static_cast<long>(count));
  }
}

}  // namespace pavonar::broadcast
