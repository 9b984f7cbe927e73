#include "discovery/device_service_reachability.h"

#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"

namespace pavonar::discovery {
namespace {

std::atomic<std::chrono::milliseconds::rep> probe_interval_ms{30'000};
std::atomic<std::chrono::milliseconds::rep> probe_timeout_ms{10'000};

}  // namespace

DeviceServiceReachability::DeviceServiceReachability(std::string url)
    : reachabilityQueue_(dispatch::OperationQueue::make(4)), targetURL_(std::move(url)) {}

std::shared_ptr<DeviceServiceReachability> DeviceServiceReachability::reachabilityWithTargetURL(std::string url) {
  return std::shared_ptr<DeviceServiceReachability>(new DeviceServiceReachability(std::move(url)));
}

void DeviceServiceReachability::setTimingForTesting(std::chrono::milliseconds interval,
                                                    std::chrono::milliseconds timeout) {
  probe_interval_ms.store(interval.count());
  probe_timeout_ms.store(timeout.count());
}

std::shared_ptr<DeviceServiceReachabilityDelegate> DeviceServiceReachability::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_;
}

void DeviceServiceReachability::setDelegate(std::shared_ptr<DeviceServiceReachabilityDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

void DeviceServiceReachability::start() {
  running_.store(true);
  std::weak_ptr<DeviceServiceReachability> weak = weak_from_this();
  runTimer_ = dispatch::schedule_timer(std::chrono::milliseconds(probe_interval_ms.load()), true, [weak] {
    if (const auto self = weak.lock()) self->checkReachability();
  });
  runTimer_->fire();
}

void DeviceServiceReachability::checkReachability() {
  if (!running_.load()) return;
  foundation::URLRequest request;
  request.url = targetURL_;
  request.http_method = "GET";
  request.timeout_interval = static_cast<double>(probe_timeout_ms.load()) / 1000.0;
  // Bounded as a whole too, so that probes never pile up behind one slow answer.
  request.deadline_interval = request.timeout_interval * 2;
  request.same_host_redirects_only = true;
  request.cache_policy = foundation::URLCachePolicy::reload_ignoring_local_cache_data;
  foundation::url_loading::send_async(
      std::move(request), reachabilityQueue_,
      [self = shared_from_this()](foundation::HTTPURLResponsePtr response, foundation::DataPtr data,
                                  foundation::ErrorPtr error) {
        // Any HTTP answer, whatever its status, means the device is there; that includes an
        // authentication challenge, which URL loading reports as an error with the response.
        const bool challenged = error && error->code() == foundation::kURLErrorUserCancelledAuthentication &&
                                error->object_for(foundation::kAuthFailedResponseKey);
        if (self->running_.load() && !response && !data && error && !challenged) self->probeFailed();
      });
}

void DeviceServiceReachability::probeFailed() {
  const auto delegate = this->delegate();
  // The timer belongs to the main loop: stop there, then report.
  dispatch::dispatch_on_main([self = shared_from_this(), delegate] {
    if (!self->running_.load()) return;
    self->stop();
    if (delegate) delegate->didLoseReachability(self);
  });
}

void DeviceServiceReachability::stop() {
  if (!running_.exchange(false)) return;
  if (runTimer_) runTimer_->invalidate();
  runTimer_.reset();
  setDelegate(nullptr);
}

}  // namespace pavonar::discovery
