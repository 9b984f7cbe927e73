#include "discovery/capabilities.h"

#include <algorithm>

#include "discovery/tellmark_error.h"

namespace pavonar::discovery {
namespace {

void not_supported(const FailureBlock& failure) { fail_with(failure, TellmarkErrorNotSupported); }

}  // namespace

bool list_contains(const CapabilityList& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void MediaControl::seek(double, SuccessBlock, FailureBlock failure) { not_supported(failure); }
void MediaControl::getDurationWithSuccess(MediaDurationSuccessBlock, FailureBlock failure) { not_supported(failure); }
void MediaControl::getPositionWithSuccess(MediaPositionSuccessBlock, FailureBlock failure) { not_supported(failure); }
void MediaControl::getMediaMetaDataWithSuccess(SuccessBlock, FailureBlock failure) { not_supported(failure); }
void MediaControl::getPlayStateWithSuccess(MediaPlayStateSuccessBlock, FailureBlock failure) {
  not_supported(failure);
}
ServiceSubscriptionPtr MediaControl::subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock, FailureBlock failure) {
  not_supported(failure);
  return nullptr;
}
ServiceSubscriptionPtr MediaControl::subscribeMediaInfoWithSuccess(SuccessBlock, FailureBlock failure) {
  not_supported(failure);
  return nullptr;
}

}  // namespace pavonar::discovery
