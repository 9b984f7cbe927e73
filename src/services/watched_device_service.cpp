#include "services/watched_device_service.h"

#include "platform/dispatch/queue.h"

namespace pavonar::services {

using discovery::DeviceServiceReachability;

void WatchedDeviceService::connect() {
  if (reachability_) reachability_->stop();
  setConnected(true);
  // Queued before the first probe goes out: a device that refuses at once must still be
  // reported connected (and so ready) before its loss, or a caller waiting for the device
  // to be ready would wait for ever.
  if (delegate()) {
    dispatch::dispatch_on_main([weak = weak_from_this()] {
      const auto service = weak.lock();
      if (!service) return;
      if (const auto delegate = service->delegate()) delegate->deviceServiceConnectionSuccess(service);
    });
  }
  reachability_ = DeviceServiceReachability::reachabilityWithTargetURL(reachabilityURL());
  reachability_->setDelegate(std::static_pointer_cast<WatchedDeviceService>(shared_from_this()));
  reachability_->start();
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
