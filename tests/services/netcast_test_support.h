#pragma once
// Netcast tests: a simulated TV on a loopback address of its own at port 8080, the phone's
// event server on another, a Netcast service pointed at the TV, and a recorder of what the
// service tells its delegate.

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "discovery/discovery_manager.h"
#include "discovery/discovery_provider.h"
#include "roku_test_support.h"
#include "services/netcast_tv_service.h"
#include "services/pairing_alert_presenter.h"
#include "support/sim_process.h"

namespace pavonar::services::test {

// A provider class to register further services of the TV's device with; it finds nothing.
class NoProvider : public discovery::DiscoveryProvider {};

class NetcastSimProcess : public pavonar::test::SimProcess {
 public:
  // Waits until some status line so far, in any order, is exactly `line` (for requests that
  // travel side by side); the waits' position is left alone.
  bool logged(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return pavonar::test::wait_until(
        [&] {
          const auto all = lines();
          return std::find(all.begin(), all.end(), line) != all.end();
        },
        timeout);
  }

  static std::unique_ptr<NetcastSimProcess> start(std::vector<std::string> args = {}) {
    return launch<NetcastSimProcess>("netcast-sim", std::move(args), std::chrono::seconds(10));
  }

 private:
  friend class pavonar::test::SimProcess;
  NetcastSimProcess() = default;
};

// What the service told its delegate, in order, as short lines.
class ServiceRecorder : public DeviceServiceDelegate {
 public:
  void deviceServiceConnectionSuccess(const DeviceServicePtr&) override { add("connected"); }
  void deviceServiceDisconnectedWithError(const DeviceServicePtr&, const ErrorPtr& e) override {
    add(e ? "disconnected " + std::to_string(e->code()) : "disconnected");
  }
  void deviceServiceDidFailConnectWithError(const DeviceServicePtr&, const ErrorPtr& e) override {
    add("connect failed " + std::to_string(e ? e->code() : 0));
  }
  void deviceServicePairingRequiredOfTypeWithData(const DeviceServicePtr&, int32_t type, const PairingDataPtr&) override {
    add("pairing required " + std::to_string(type));
  }
  void deviceServicePairingSuccess(const DeviceServicePtr&) override { add("paired"); }
  void deviceServicePairingFailedWithError(const DeviceServicePtr&, const ErrorPtr& e) override {
    add("pairing failed " + std::to_string(e ? e->code() : 0));
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_for(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return pavonar::test::wait_until(
        [&] {
          const auto all = events();
          return std::find(all.begin(), all.end(), event) != all.end();
        },
        timeout);
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The code-entry alert as a person answers it: the test picks the button and the text.
class ScriptedPairingAlert : public PairingAlertPresenter {
 public:
  std::shared_ptr<PairingAlert> present(const PairingAlertTexts& texts, int keyLength, Answer answer) override {
    std::lock_guard lock(mutex_);
    texts_ = texts;
    keyLength_ = keyLength;
    answer_ = std::move(answer);
    ++shown_;
    struct Shown : PairingAlert {
      void dismiss() override {}
    };
    return std::make_shared<Shown>();
  }
  int shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  PairingAlertTexts texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Taps a button with `text` in the field, on the main thread.
  void answer(long index, const std::string& text) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      answer = std::move(answer_);
    }
    ASSERT_TRUE(answer);
    pavonar::test::run_on_main([&] { answer(index, text); });
  }

 private:
  std::mutex mutex_;
  PairingAlertTexts texts_;
  int keyLength_ = 0;
  Answer answer_;
  int shown_ = 0;
};

// A TV and a service for it. The phone's event server listens on an address of its own, and
// the TV is told to post there.
struct NetcastBench {
  explicit NetcastBench(std::vector<std::string> args = {}, const std::string& code = "123456") {
    phone = unique_loopback_address();
    NetcastTVService::setEventServerEndpointForTesting(phone, 8080);
    args.insert(args.begin(), {"--address", unique_loopback_address(), "--port", "8080", "--phone", phone,
                               "--event-port", "8080", "--code", code});
    sim = NetcastSimProcess::start(args);
    if (!sim) return;
    service = make_service(sim->address());
    service->setDelegate(recorder);
  }

  static std::shared_ptr<NetcastTVService> make_service(const std::string& address) {
    auto description = ServiceDescription::descriptionWithAddress(address, std::string("uuid:netcast-test"));
    description->setServiceId(std::string("Netcast TV"));
    auto service = std::static_pointer_cast<NetcastTVService>(DeviceService::deviceServiceWithClass(
        NetcastTVService::serviceClass(), ServiceConfig::initWithServiceDescription(*description)));
    pavonar::test::run_on_main([&] { service->setServiceDescription(description); });
    return service;
  }

  // Pairs with the stored code path: pairWithData, as a device delegate passes a code on.
  bool pair(const std::string& code = "123456") {
    pavonar::test::run_on_main([&] { service->pairWithData(code); });
    return recorder->wait_for("connected") && sim->wait_for_line("^hello accepted");
  }

  std::string phone;
  std::unique_ptr<NetcastSimProcess> sim;
  std::shared_ptr<NetcastTVService> service;
  std::shared_ptr<ServiceRecorder> recorder = std::make_shared<ServiceRecorder>();
};

}  // namespace pavonar::services::test
