#include "platform/replaykit/sample_handler.h"

namespace pavonar::replaykit {

void BroadcastSampleHandler::finishBroadcastWithError(const foundation::ErrorPtr& error) {
  FinishHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    finishing_ = true;
    handler = finish_handler_;
  }
  if (handler) handler(error);
}

void BroadcastSampleHandler::set_finish_handler(FinishHandler handler) {
  std::lock_guard lock(mutex_);
  finish_handler_ = std::move(handler);
}

void BroadcastSampleHandler::pictureOwed() {
  std::lock_guard lock(owed_mutex_);
  if (picture_owed_handler_) picture_owed_handler_();
}

void BroadcastSampleHandler::set_picture_owed_handler(PictureOwedHandler handler) {
  std::lock_guard lock(owed_mutex_);
  picture_owed_handler_ = std::move(handler);
}

}  // namespace pavonar::replaykit
