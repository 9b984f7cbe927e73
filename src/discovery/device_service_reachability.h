#pragma once
// The watchdog of a connected service: an HTTP GET of the service's URL at once and every
// 30 seconds, each with a 10-second time-out. Only a transport failure counts as lost: the
// watchdog then stops and tells its delegate on the main queue, once.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/operation_queue.h"

namespace pavonar::discovery {

class DeviceServiceReachability;

class DeviceServiceReachabilityDelegate {
 public:
  virtual ~DeviceServiceReachabilityDelegate() = default;
  virtual void didLoseReachability(const std::shared_ptr<DeviceServiceReachability>& reachability) = 0;
};

class DeviceServiceReachability : public std::enable_shared_from_this<DeviceServiceReachability> {
 public:
  static std::shared_ptr<DeviceServiceReachability> reachabilityWithTargetURL(std::string url);

  // Call start and stop on the main thread.
  void start();
  void stop();
  void checkReachability();

  bool running() const { return running_.load(); }
  void setRunning(bool value) { running_.store(value); }
  const std::string& targetURL() const { return targetURL_; }
  // Held strongly while the watchdog runs, so a service is told even when nothing else
  // holds it; released when the watchdog stops.
  std::shared_ptr<DeviceServiceReachabilityDelegate> delegate() const;
  void setDelegate(std::shared_ptr<DeviceServiceReachabilityDelegate> delegate);

  // Probe interval and time-out; tests shorten them, nothing else changes them.
  static void setTimingForTesting(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);

 private:
  explicit DeviceServiceReachability(std::string url);
  void probeFailed();

  dispatch::TimerPtr runTimer_;
  std::shared_ptr<dispatch::OperationQueue> reachabilityQueue_;
  std::atomic<bool> running_{false};
  std::string targetURL_;
  mutable std::mutex delegateMutex_;
  std::shared_ptr<DeviceServiceReachabilityDelegate> delegate_;
};

}  // namespace pavonar::discovery
