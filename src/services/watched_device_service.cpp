#include "services/watched_device_service.h"

#include "platform/dispatch/queue.h"

namespace pavonar::services {

using discovery::DeviceServiceReachability;

void WatchedDeviceService::connect() {
  if (reachability_) reachability_->stop();
  reachability_ = DeviceServiceReachability::reachabilityWithTargetURL(reachabilityURL());
  reachability_->setDelegate(std::static_pointer_cast<WatchedDeviceService>(shared_from_this()));
  reachability_->start();
  setConnected(true);
  if (delegate()) {
    dispatch::dispatch_on_main([weak = weak_from_this()] {
      const auto service = weak.lock();
      if (!service) return;
      if (const auto delegate = service->delegate()) delegate->deviceServiceConnectionSuccess(service);
    });
  }
}

void WatchedDeviceService::disconnect() {
  setConnected(false);
  if (reachability_) reachability_->stop();
  if (delegate()) {
    dispatch::dispatch_on_main([weak = weak_from_this()] {
      const auto service = weak.lock();
      if (!service) return;
      if (const auto delegate = service->delegate()) delegate->deviceServiceDisconnectedWithError(service, nullptr);
    });
  }
}

void WatchedDeviceService::didLoseReachability(const std::shared_ptr<DeviceServiceReachability>& reachability) {
  if (connected()) {
    disconnect();
  } else {
    reachability->stop();
  }
}

}  // namespace pavonar::services
