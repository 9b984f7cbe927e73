// The connectable device: identity, control choice, services coming and going, connection
// reports in order, and the stored form.
#include <gtest/gtest.h>

#include <regex>

#include "discovery/connectable_device.h"
#include "discovery/discovery_manager_link.h"
#include "fake_service.h"
#include "platform/foundation/notification_center.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using test::FakeService;
using test::RecordingDeviceDelegate;
using Events = std::vector<std::string>;

bool wait_for_events(const RecordingDeviceDelegate& delegate, const Events& expected) {
  return pavonar::test::wait_until([&] { return delegate.events() == expected; });
}

TEST(ConnectableDevice, IdentifierIsMadeOnceOnFirstUse) {
  auto device = ConnectableDevice::make();
  const std::string id = device->id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(device->id(), id);
  EXPECT_NE(ConnectableDevice::make()->id(), id);
}

TEST(ConnectableDevice, ControlOfTheHighestPriorityFirstWinsTies) {
  auto device = ConnectableDevice::make();
  auto normal = FakeService::make("A", 50);
  auto high = FakeService::make("B", 75);
  auto high_too = FakeService::make("C", 75);
  device->addService(normal);
  device->addService(high);
  device->addService(high_too);
  EXPECT_EQ(device->keyControl(), high);
  EXPECT_EQ(device->launcher(), nullptr);
  EXPECT_EQ(device->webAppLauncher(), nullptr);
  EXPECT_EQ(device->connectedServiceNames(), "A, B, C");
  EXPECT_EQ(ConnectableDevice::make()->connectedServiceNames(), "");
}

TEST(ConnectableDevice, ConnectedCountsServicesThatCannotConnect) {
  auto empty = ConnectableDevice::make();
  EXPECT_TRUE(empty->connected());
  auto delegate = std::make_shared<RecordingDeviceDelegate>();
  pavonar::test::run_on_main([&] {
    empty->setDelegate(delegate);
    empty->connect();
    EXPECT_TRUE(delegate->events().empty());  // submitted, not called at once
  });
  EXPECT_TRUE(wait_for_events(*delegate, {"ready"}));

  auto device = ConnectableDevice::make();
  auto plain = FakeService::make("Plain", 50, false);
  auto live = FakeService::make("Live");
  device->addService(plain);
  device->addService(live);
  EXPECT_FALSE(device->connected());
  live->setConnected(true);
  EXPECT_EQ(device->connectedServiceCount(), 2);
  EXPECT_TRUE(device->connected());
}

TEST(ConnectableDevice, ConnectionSequenceOfAHandBuiltDevice) {
  // A link standing in for the discovery manager: the store sees the device as it was
  // before this connection.
  struct Link : DiscoveryManagerLink {
    std::vector<double> stored_last_connected;
    void addDeviceToStore(const ConnectableDevicePtr& device) override {
      stored_last_connected.push_back(device->lastConnected());
    }
    void connectableDeviceCapabilitiesAddedRemoved(const ConnectableDevicePtr&, const CapabilityList&,
                                                   const CapabilityList&) override {}
    ConnectableDevicePtr deviceWithAddress(const std::string&) override { return nullptr; }
  };
  auto link = std::make_shared<Link>();
  set_discovery_manager_link(link);

  auto device = ConnectableDevice::make();
  device->setLastKnownIPAddress(std::string("127.0.0.1"));
  auto roku = FakeService::make("Roku");
  auto delegate = std::make_shared<RecordingDeviceDelegate>();
  pavonar::test::run_on_main([&] {
    device->addService(roku);
    device->setDelegate(delegate);
    EXPECT_EQ(delegate->events(), Events{"required Roku"});  // at once, inside setDelegate
    device->connect();
  });
  EXPECT_TRUE(wait_for_events(*delegate, {"required Roku", "success Roku", "ready"}));
  EXPECT_EQ(link->stored_last_connected, std::vector<double>{0});
  EXPECT_GT(device->lastConnected(), 0);

  // An explicit disconnect reports twice: from the device, then from the service's report.
  pavonar::test::run_on_main([&] { device->disconnect(); });
  EXPECT_TRUE(wait_for_events(*delegate, {"required Roku", "success Roku", "ready", "disconnected", "disconnected",
                                          "service disconnected Roku"}));
  set_discovery_manager_link(nullptr);
}

TEST(ConnectableDevice, WirelessChangeDisconnectsOncePerConnect) {
  auto device = ConnectableDevice::make();
  auto roku = FakeService::make("Roku");
  auto delegate = std::make_shared<RecordingDeviceDelegate>();
  pavonar::test::run_on_main([&] {
    device->addService(roku);
    device->setDelegate(delegate);
    device->connect();
  });
  EXPECT_TRUE(wait_for_events(*delegate, {"required Roku", "success Roku", "ready"}));
  pavonar::test::run_on_main([&] { device->connect(); });
  EXPECT_TRUE(wait_for_events(*delegate, {"required Roku", "success Roku", "ready", "ready"}));

  // Two observations, two disconnects of the device; the service's own report follows.
  pavonar::test::run_on_main(
      [&] { foundation::NotificationCenter::default_center().post(kWirelessSSIDChangedNotification); });
  EXPECT_TRUE(wait_for_events(*delegate, {"required Roku", "success Roku", "ready", "ready", "disconnected",
                                          "disconnected", "disconnected", "service disconnected Roku"}));

  // The disconnects ended every observation.
  const int before = roku->disconnects;
  pavonar::test::run_on_main([&] {
    roku->setConnected(true);
    foundation::NotificationCenter::default_center().post(kWirelessSSIDChangedNotification);
  });
  EXPECT_EQ(roku->disconnects, before);
}

TEST(ConnectableDevice, RequiredReportsReachTheDelegateSetWhenTheyRun) {
  // Ready and disconnected are submitted even while no delegate is set; the optional
  // reports are not.
  auto device = ConnectableDevice::make();
  auto roku = FakeService::make("Roku");
  auto delegate = std::make_shared<RecordingDeviceDelegate>();
  pavonar::test::run_on_main([&] {
    device->connect();  // no services: ready at once
    device->addService(roku);
    device->deviceServiceConnectionSuccess(roku);
    device->disconnect();
    device->setDelegate(delegate);
  });
  EXPECT_TRUE(wait_for_events(*delegate, {"required Roku", "ready", "disconnected"}));
}

// Pairing data that notes when it is asked to show itself.
struct PromptData : PairingData {
  int shown = 0;
  void show() override { ++shown; }
};

// A delegate that takes pairing requests itself.
struct PairingDelegate : RecordingDeviceDelegate {
  std::vector<int32_t> types;
  bool handlesPairingRequests() const override { return true; }
  void connectableDeviceServicePairingRequiredOfTypeWithData(const ConnectableDevicePtr&, const DeviceServicePtr&,
                                                             int32_t type, const PairingDataPtr&) override {
    types.push_back(type);
  }
};

TEST(ConnectableDevice, APromptPairingShowsItselfUnlessTheDelegateTakesIt) {
  struct Case {
    const char* name;
    std::shared_ptr<ConnectableDeviceDelegate> delegate;
    int32_t type;
    int shown_at_once;
  };
  const auto taker = std::make_shared<PairingDelegate>();
  const Case cases[] = {
      {"plain delegate, prompt", std::make_shared<RecordingDeviceDelegate>(), kPairingTypePrompt, 1},
      {"plain delegate, pin code", std::make_shared<RecordingDeviceDelegate>(), 2, 0},
      {"no delegate, prompt", nullptr, kPairingTypePrompt, 0},
      {"delegate takes it, prompt", taker, kPairingTypePrompt, 0},
  };
  // The devices live until the submitted requests have run: a released device reports nothing.
  std::vector<ConnectableDevicePtr> devices;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = devices.emplace_back(ConnectableDevice::make());
    auto service = FakeService::make("Netcast");
    auto data = std::make_shared<PromptData>();
    pavonar::test::run_on_main([&] {
      device->setDelegate(c.delegate);
      device->deviceServicePairingRequiredOfTypeWithData(service, c.type, data);
      EXPECT_EQ(data->shown, c.shown_at_once);
    });
  }
  pavonar::test::run_on_main([] {});  // the submitted request has run
  EXPECT_EQ(taker->types, std::vector<int32_t>{kPairingTypePrompt});
}

TEST(ConnectableDevice, ReplacingAServiceNeedsALaterDetection) {
  auto device = ConnectableDevice::make();
  auto delegate = std::make_shared<RecordingDeviceDelegate>();
  auto first = FakeService::make("Roku", 75, true, 10);
  pavonar::test::run_on_main([&] {
    device->addService(first);
    device->setDelegate(delegate);
  });
  auto same_time = FakeService::make("Roku", 75, true, 10);
  same_time->initial = {"KeyControl.Back"};
  same_time->updateCapabilities();
  device->addService(same_time);
  EXPECT_EQ(device->serviceWithName("Roku"), first);

  auto later = FakeService::make("Roku", 75, true, 11);
  later->initial = {"KeyControl.Up", "KeyControl.Back"};
  later->updateCapabilities();
  pavonar::test::run_on_main([&] {
    first->setConnected(true);
    device->addService(later);
  });
  EXPECT_EQ(device->serviceWithName("Roku"), later);
  EXPECT_EQ(first->disconnects, 2);  // disconnected, then once more on removal
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    const auto changes = delegate->capability_changes();
    return !changes.empty() && changes.back().first == CapabilityList{"KeyControl.Back"};
  }));
  const auto changes = delegate->capability_changes();
  // Measured against the list from before the replacement.
  EXPECT_EQ(changes.back().second, CapabilityList{"KeyControl.Home"});
  // The removal in between reported the loss of everything.
  EXPECT_EQ(changes[changes.size() - 2].second, (CapabilityList{"KeyControl.Up", "KeyControl.Home"}));

  const auto reports = delegate->capability_changes().size();
  device->removeServiceWithId("Nothing");
  pavonar::test::run_on_main([] {});
  EXPECT_EQ(delegate->capability_changes().size(), reports);
}

TEST(ConnectableDevice, StoredFormKeepsIdentityNotServices) {
  auto device = ConnectableDevice::make();
  device->setLastKnownIPAddress(std::string("10.0.0.9"));
  auto form = device->toJSONObject();
  EXPECT_TRUE(form.contains("id"));
  EXPECT_FALSE(form.contains("services"));
  const auto read = ConnectableDevice::initWithJSONObject(form);
  EXPECT_EQ(read->id(), device->id());
  EXPECT_FALSE(read->hasServices());
  EXPECT_EQ(read->address(), "10.0.0.9");

  device->addService(FakeService::make("Roku"));
  form = device->toJSONObject();
  EXPECT_EQ(form["services"]["uuid-Roku"]["class"], "FakeService");
  EXPECT_EQ(form["services"]["uuid-Roku"]["description"]["serviceId"], "Roku");
}

}  // namespace
}  // namespace pavonar::discovery
