#pragma once
// Roku tests: a simulated Roku on a loopback address of its own at the ECP port, a Roku
// service pointed at it, and waits for results that arrive on the main queue.

#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "discovery/service_config.h"
#include "services/roku_service.h"
#include "support/roku_sim_process.h"
#include "support/test_support.h"

namespace pavonar::services::test {

// 127.x.y.z differs per process and per call, so sims of parallel tests never share an
// address while each listens on the fixed ECP port.
inline std::string unique_loopback_address() {
  static std::atomic<int> counter{0};
  const int n = counter++;
  return "127." + std::to_string(20 + getpid() % 200) + "." + std::to_string((getpid() / 200) % 250 + 1) + "." +
         std::to_string(2 + n % 250);
}

inline std::unique_ptr<pavonar::test::RokuSimProcess> start_sim(std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"--address", unique_loopback_address(), "--port", "8060"});
  return pavonar::test::RokuSimProcess::start(args);
}

// A Roku service for `address`, built the way the broadcast builds its own.
inline std::shared_ptr<RokuService> roku_service_for(const std::string& address) {
  auto description = ServiceDescription::descriptionWithAddress(address, std::string("roku:ecp:"));
  description->setServiceId(std::string("Roku"));
  auto service = std::static_pointer_cast<RokuService>(
      DeviceService::deviceServiceWithClass(RokuService::serviceClass(), ServiceConfig::initWithServiceDescription(*description)));
  service->setServiceDescription(description);
  return service;
}

// One result of an operation: what the success block got, or the failure's error.
template <typename T>
struct Outcome {
  std::optional<T> value;
  ErrorPtr error;
  bool on_main = false;
};

// Runs `start(success, failure)` on the main queue and waits for either block.
template <typename T, typename Start>
Outcome<T> await_outcome(Start start, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto promise = std::make_shared<std::promise<Outcome<T>>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto future = promise->get_future();
  pavonar::test::run_on_main([&] {
    start(
        [promise, done](const T& value) {
          if (done->exchange(true)) return;
          promise->set_value({value, nullptr, dispatch::is_main_thread()});
        },
        [promise, done](const ErrorPtr& error) {
          if (done->exchange(true)) return;
          promise->set_value({std::nullopt, error, dispatch::is_main_thread()});
        });
  });
  if (future.wait_for(timeout) != std::future_status::ready) return {};
  return future.get();
}

}  // namespace pavonar::services::test
