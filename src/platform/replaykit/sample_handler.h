#pragma once
// The broadcast sample handler base: the broadcast host creates one handler per broadcast,
// starts it, feeds it captured samples on its capture thread and finishes it.

#include <functional>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/error.h"
#include "platform/media/sample_buffer.h"

namespace pavonar::replaykit {

enum class SampleBufferType { video = 1, audio_app = 2, audio_mic = 3 };

class BroadcastSampleHandler : public std::enable_shared_from_this<BroadcastSampleHandler> {
 public:
  virtual ~BroadcastSampleHandler() = default;

  virtual void broadcastStartedWithSetupInfo(const nlohmann::ordered_json& setup_info) { (void)setup_info; }
  virtual void broadcastPaused() {}
  virtual void broadcastResumed() {}
  virtual void broadcastFinished() {}
  virtual void processSampleBuffer(const media::SampleBufferPtr& sample, SampleBufferType type) {
    (void)sample, (void)type;
  }

  // Ends the broadcast: the host shows the error's failure reason to the user, then calls
  // broadcastFinished. Safe from any thread; only the first call counts.
  void finishBroadcastWithError(const foundation::ErrorPtr& error);

  // Asks the screen source for its picture again: a video sample the handler was given did
  // not reach the receiver (see CaptureSource::picture_owed). Safe from any thread.
  void pictureOwed();

  // Set by the host before the broadcast starts.
  using FinishHandler = std::function<void(const foundation::ErrorPtr&)>;
  void set_finish_handler(FinishHandler handler);
  // Set by the host while its screen source runs; called under a lock, so it must not block.
  // Once it has been replaced, no call of the old one is running.
  using PictureOwedHandler = std::function<void()>;
  void set_picture_owed_handler(PictureOwedHandler handler);

 private:
  std::mutex mutex_;
  FinishHandler finish_handler_;
  std::mutex owed_mutex_;
  PictureOwedHandler picture_owed_handler_;
  bool finishing_ = false;
};

}  // namespace pavonar::replaykit
