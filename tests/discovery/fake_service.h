#pragma once
// A service for device tests: connectable or not, offering key control at a chosen
// priority, connecting and disconnecting the way the network services do.

#include <memory>
#include <string>
#include <vector>

#include "discovery/connectable_device.h"
#include "discovery/device_service.h"
#include "platform/dispatch/queue.h"

namespace pavonar::discovery::test {

class FakeService : public DeviceService, public KeyControl {
 public:
  static std::shared_ptr<FakeService> make(const std::string& name, int32_t priority = 75, bool connectable = true,
                                           double lastDetection = 1) {
    // Built once, on the first call, so nothing taken from the arguments may go into it. The
    // unchecked cast below relies on its factory making a FakeService.
    static const DeviceServiceClass cls{"FakeService", [] { return std::make_shared<FakeService>(); }, {}};
    auto service = std::static_pointer_cast<FakeService>(DeviceService::deviceServiceWithClass(cls, nullptr));
    auto description = std::make_shared<ServiceDescription>();
    description->setServiceId(name);
    // The UUID follows from the name: two services made with the same name share one, so tests
    // that need distinct services must name them differently.
    description->setUUID("uuid-" + name);
    description->setLastDetection(lastDetection);
    service->setServiceDescription(description);
    service->priority = priority;
    service->connectable = connectable;
    return service;
  }

  int32_t priority = 75;
  bool connectable = true;
  // Read at each updateCapabilities(), so a change made here shows up only with the next such
  // call.
  CapabilityList initial{"KeyControl.Up", "KeyControl.Home"};
  int connects = 0;
  int disconnects = 0;

  void updateCapabilities() override { setCapabilities(initial); }
  const char* className() const override { return "FakeService"; }
  bool isConnectable() const override { return connectable; }
  // Succeeds at once and does not look at the present state: a second call while connected counts
  // again and reports success again.
  void connect() override {
    ++connects;
    setConnected(true);
    report([](DeviceServiceDelegate& d, const DeviceServicePtr& s) { d.deviceServiceConnectionSuccess(s); });
  }
  void disconnect() override {
    ++disconnects;
    setConnected(false);
    // The null error marks a disconnect that was asked for, not a failure.
    report([](DeviceServiceDelegate& d, const DeviceServicePtr& s) { d.deviceServiceDisconnectedWithError(s, nullptr); });
  }

  // The cast shares ownership with the service, so whoever holds the key control keeps the service
  // alive.
  std::shared_ptr<KeyControl> keyControl() override { return std::dynamic_pointer_cast<KeyControl>(shared_from_this()); }
  int32_t keyControlPriority() override { return priority; }
  // The key methods call neither block; a test that waits for an answer to a key would wait in
  // vain.
  void upWithSuccess(SuccessBlock, FailureBlock) override {}
  void downWithSuccess(SuccessBlock, FailureBlock) override {}
  void leftWithSuccess(SuccessBlock, FailureBlock) override {}
  void rightWithSuccess(SuccessBlock, FailureBlock) override {}
  void okWithSuccess(SuccessBlock, FailureBlock) override {}
  void backWithSuccess(SuccessBlock, FailureBlock) override {}
  void homeWithSuccess(SuccessBlock, FailureBlock) override {}
  void sendKeyCode(uint64_t, SuccessBlock, FailureBlock) override {}

 private:
  // The block holds the service until it has run, and looks up the delegate only then: one cleared
  // in the meantime hears nothing.
  void report(std::function<void(DeviceServiceDelegate&, const DeviceServicePtr&)> call) {
    dispatch::dispatch_on_main([self = shared_from_this(), call] {
      if (const auto delegate = self->delegate()) call(*delegate, self);
    });
  }
};

// Records what a device tells its delegate, in order, as short texts.
class RecordingDeviceDelegate : public ConnectableDeviceDelegate {
 public:
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::pair<CapabilityList, CapabilityList>> capability_changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  void connectableDeviceReady(const ConnectableDevicePtr&) override { add("ready"); }
  void connectableDeviceDisconnected(const ConnectableDevicePtr&, const ErrorPtr& error) override {
    add(error ? "disconnected with error" : "disconnected");
  }
  // Kept apart from the texts, so events() does not show where a capability change fell among
  // them.
  void connectableDeviceCapabilitiesAddedRemoved(const ConnectableDevicePtr&, const CapabilityList& added,
                                                 const CapabilityList& removed) override {
    std::lock_guard lock(mutex_);
    changes_.emplace_back(added, removed);
  }
  void connectableDeviceConnectionRequired(const ConnectableDevicePtr&, const DeviceServicePtr& s) override {
    add("required " + s->serviceName().value_or(""));
  }
  void connectableDeviceConnectionSuccess(const ConnectableDevicePtr&, const DeviceServicePtr& s) override {
    add("success " + s->serviceName().value_or(""));
  }
  void connectableDeviceServiceDisconnectedWithError(const ConnectableDevicePtr&, const DeviceServicePtr& s,
                                                     const ErrorPtr&) override {
    add("service disconnected " + s->serviceName().value_or(""));
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::pair<CapabilityList, CapabilityList>> changes_;
};

}  // namespace pavonar::discovery::test
