// The discovery manager with a fake provider: services merged into one device per address,
// compatibility filters, found/updated/lost reports, the device store, discovery control,
// the application's state and the Wi-Fi watch.
#include <gtest/gtest.h>

#include "discovery/default_connectable_device_store.h"
#include "discovery/device_picker.h"
#include "discovery/discovery_manager.h"
#include "fake_service.h"
#include "platform/foundation/notification_center.h"
#include "platform/net/wifi_network.h"
#include "platform/ui/application_state.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using test::FakeService;
using Events = std::vector<std::string>;

// Stands in for a real search: it keeps the filters it is handed and counts starts and stops, but
// reports no services itself. The tests play that part by calling the manager's provider callbacks
// with this object as the source, so a service can be found or lost whether or not discovery was
// started.
class FakeProvider : public DiscoveryProvider {
 public:
  std::vector<nlohmann::ordered_json> filters;
  int starts = 0;
  int stops = 0;
  void addDeviceFilter(const nlohmann::ordered_json& filter) override { filters.push_back(filter); }
  // Filters are matched by service id alone, the rest of the filter is ignored. Both sides are
  // const JSON, where reading a missing key with [] is undefined, so a filter without a serviceId
  // must not get in here.
  void removeDeviceFilter(const nlohmann::ordered_json& filter) override {
    std::erase_if(filters, [&](const auto& f) { return f["serviceId"] == filter["serviceId"]; });
  }
  void startDiscovery() override { ++starts; }
  void stopDiscovery() override { ++stops; }
  bool isEmpty() const override { return filters.empty(); }
};

// Shared by both registrations in SetUp. Registering two service classes with the same provider
// class has to give one provider carrying two filters, not two providers.
const DiscoveryProviderClass kFakeProvider = discovery_provider_class<FakeProvider>("FakeProvider");

// A service class for a service id, its services offering the given capabilities.
DeviceServiceClass service_class(const std::string& serviceId, CapabilityList capabilities) {
  // The lambdas capture by value because they are called long after this function's parameters are
  // gone. For "DIAL" the class is named "FakeDIAL" and its filter is serviceId "DIAL" with ssdp
  // filter "urn:DIAL".
  return {"Fake" + serviceId,
          [capabilities] {
            auto service = std::make_shared<FakeService>();
            service->initial = capabilities;
            return std::static_pointer_cast<DeviceService>(service);
          },
          [serviceId] { return nlohmann::ordered_json{{"serviceId", serviceId}, {"ssdp", {{"filter", "urn:" + serviceId}}}}; }};
}

// Both classes offer Launcher.App and this one alone offers KeyControl.Home, so a filter on the
// first lets both through and a filter on the second tells them apart.
const DeviceServiceClass kRoku = service_class("Roku", {"Launcher.App", "KeyControl.Home"});
const DeviceServiceClass kDIAL = service_class("DIAL", {"Launcher.App"});

// Makes a new object per call, so a lost report built here can match a held service by its
// contents only, not by pointer. The friendly name comes from the address, so all services of one
// address carry the same name.
ServiceDescriptionPtr description(const std::string& address, const std::string& serviceId, const std::string& uuid) {
  auto d = ServiceDescription::descriptionWithAddress(address, uuid);
  d->setServiceId(serviceId);
  d->setFriendlyName("TV at " + address);
  return d;
}

class Recorder : public DiscoveryManagerDelegate {
 public:
  Events events;
  void discoveryManagerDidFindDevice(const DiscoveryManagerPtr&, const ConnectableDevicePtr& d) override { add("found", d); }
  void discoveryManagerDidLoseDevice(const DiscoveryManagerPtr&, const ConnectableDevicePtr& d) override { add("lost", d); }
  void discoveryManagerDidUpdateDevice(const DiscoveryManagerPtr&, const ConnectableDevicePtr& d) override {
    add("updated", d);
  }
  // Empties the list as it returns it, so an expectation covers just the events since the previous
  // take. A call with the result unused discards the events of a test's preparation.
  Events take() { return std::exchange(events, {}); }

 private:
  void add(const std::string& what, const ConnectableDevicePtr& device) {
    events.push_back(what + " " + device->address().value_or("?"));
  }
};

// Capability reports of the devices go nowhere unless a test wants them.
struct SilentLink : DiscoveryManagerLink {
  void addDeviceToStore(const std::shared_ptr<ConnectableDevice>&) override {}
  void connectableDeviceCapabilitiesAddedRemoved(const std::shared_ptr<ConnectableDevice>&, const CapabilityList&,
                                                 const CapabilityList&) override {}
  std::shared_ptr<ConnectableDevice> deviceWithAddress(const std::string&) override { return nullptr; }
};

// Holds a manager with two registered service classes and drives it through find and lose. The
// recorder belongs to the fixture, not to the manager, so it goes on collecting when a test
// replaces the manager.
class DiscoveryManagerTest : public testing::Test {
 protected:
  // Some tests call this again to get a new manager after changing what the manager reads when it
  // is made, or to start without devices. The provider is fetched anew as well, since the old one
  // belongs to the previous manager.
  void SetUp() override {
    set_discovery_manager_link(std::make_shared<SilentLink>());
    manager = DiscoveryManager::make();
    manager->setDelegate(recorder);
    // The order matters to the tests: Roku's filter ends up at index 0 and DIAL's at index 1.
    manager->registerDeviceService(kRoku, kFakeProvider);
    manager->registerDeviceService(kDIAL, kFakeProvider);
    // The provider exists only once a service class has been registered with it, so this has to
    // follow the registrations.
    provider = std::dynamic_pointer_cast<FakeProvider>(manager->discoveryProviders().at(0));
  }
  // The link is global, so it is taken back here to keep this test's link from reaching the next
  // one.
  void TearDown() override { set_discovery_manager_link(nullptr); }

  void find(const ServiceDescriptionPtr& d) { manager->discoveryProviderDidFindService(provider, d); }
  void lose(const ServiceDescriptionPtr& d) { manager->discoveryProviderDidLoseService(provider, d); }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  DiscoveryManagerPtr manager;
  std::shared_ptr<FakeProvider> provider;
};

TEST_F(DiscoveryManagerTest, OneProviderCarriesEveryRegisteredFilter) {
  ASSERT_EQ(manager->discoveryProviders().size(), 1u);
  ASSERT_EQ(provider->filters.size(), 2u);
  EXPECT_EQ(provider->filters[1]["ssdp"]["filter"], "urn:DIAL");
  EXPECT_EQ(manager->deviceClasses().size(), 2u);

  // A class without a service id registers nothing.
  DeviceServiceClass nameless{"Nameless", kRoku.allocate, [] { return nlohmann::ordered_json{{"ssdp", {}}}; }};
  manager->registerDeviceService(nameless, kFakeProvider);
  EXPECT_EQ(provider->filters.size(), 2u);

  // The last unregistration stops and drops the provider.
  manager->unregisterDeviceService(kRoku, kFakeProvider);
  manager->unregisterDeviceService(kDIAL, kFakeProvider);
  EXPECT_TRUE(manager->discoveryProviders().empty());
  // One stop after two unregistrations: the first leaves the provider in place for the remaining
  // class. The fixture's own pointer keeps the provider alive for these checks after the manager
  // has dropped it.
  EXPECT_EQ(provider->stops, 1);
  EXPECT_EQ(provider->delegate(), nullptr);
}

TEST_F(DiscoveryManagerTest, ServicesOfOneAddressMakeOneDevice) {
  find(description("10.0.0.5", "Roku", "roku-1"));
  find(description("10.0.0.5", "DIAL", "dial-1"));
  find(description("10.0.0.6", "Roku", "roku-2"));
  EXPECT_EQ(recorder->take(), (Events{"found 10.0.0.5", "updated 10.0.0.5", "found 10.0.0.6"}));
  const auto devices = manager->allDevices();
  ASSERT_EQ(devices.size(), 2u);
  const auto device = devices.at("10.0.0.5");
  // The names come in the order in which the services were added.
  EXPECT_EQ(device->connectedServiceNames(), "Roku, DIAL");
  EXPECT_EQ(device->friendlyName(), "TV at 10.0.0.5");
  EXPECT_EQ(device->lastKnownIPAddress(), "10.0.0.5");
  EXPECT_GT(device->lastDetection(), 0);
  EXPECT_EQ(manager->compatibleDevices().size(), 2u);
  EXPECT_EQ(manager->deviceWithAddress("10.0.0.5"), device);

  // The manager hears of each new service's configuration changes.
  EXPECT_EQ(device->serviceWithName("Roku")->serviceConfig()->delegate(), manager);
}

TEST_F(DiscoveryManagerTest, AnsweringAgainReplacesTheDescriptionOrTheService) {
  find(description("10.0.0.5", "Roku", "roku-1"));
  const auto device = manager->allDevices().at("10.0.0.5");
  const auto first = std::static_pointer_cast<FakeService>(device->serviceWithName("Roku"));

  // Same service: it and the device take the new description; nothing is added.
  auto again = description("10.0.0.5", "Roku", "roku-1");
  again->setFriendlyName("Renamed");
  find(again);
  EXPECT_EQ(device->serviceWithName("Roku"), first);
  // Compares pointers: the service has to hold the very object of the new report, not keep the old
  // one with changed fields.
  EXPECT_EQ(first->serviceDescription(), again);
  EXPECT_EQ(device->serviceDescription(), again);

  // Another service of the same kind: the old one is disconnected and replaced.
  find(description("10.0.0.5", "Roku", "roku-other"));
  // The test's own pointer to the old service keeps it alive, so its counter can still be read
  // after the device has let it go.
  EXPECT_EQ(first->disconnects, 1);
  EXPECT_EQ(device->services().size(), 1u);
  EXPECT_EQ(device->serviceWithName("Roku")->serviceDescription()->UUID(), "roku-other");
  EXPECT_EQ(recorder->take(), (Events{"found 10.0.0.5", "updated 10.0.0.5", "updated 10.0.0.5"}));
}

TEST_F(DiscoveryManagerTest, LosingServices) {
  find(description("10.0.0.5", "Roku", "roku-1"));
  find(description("10.0.0.5", "DIAL", "dial-1"));
  recorder->take();
  lose(description("10.0.0.9", "Roku", "roku-9"));  // nobody there
  // Roku is still there, so the device stays and is reported updated. Losing the last service
  // below is what removes the device itself.
  lose(description("10.0.0.5", "DIAL", "dial-1"));
  EXPECT_EQ(recorder->take(), (Events{"updated 10.0.0.5"}));
  lose(description("10.0.0.5", "Roku", "roku-1"));
  EXPECT_EQ(recorder->take(), (Events{"lost 10.0.0.5"}));
  EXPECT_TRUE(manager->allDevices().empty());
  EXPECT_TRUE(manager->compatibleDevices().empty());
}

// A lost report takes a service away only when it names the one the device holds ("uuid:"
// aside): the loss of another service of that kind at the address, one it replaced or never
// held (a Roku's own DIAL service), leaves the device as it is.
TEST_F(DiscoveryManagerTest, ALostReportRemovesOnlyTheServiceItNames) {
  find(description("10.0.0.5", "Roku", "roku-1"));
  // Takes the place of roku-1, as both are Roku services at one address. From here on the device
  // holds roku-2 alone.
  find(description("10.0.0.5", "Roku", "roku-2"));
  recorder->take();
  // Right service id but a replaced uuid; the next report has the held uuid but another service
  // id. Neither is enough alone, both have to match.
  lose(description("10.0.0.5", "Roku", "roku-1"));
  lose(description("10.0.0.5", "DIAL", "roku-2"));
  EXPECT_TRUE(recorder->take().empty());
  ASSERT_NE(manager->deviceWithAddress("10.0.0.5"), nullptr);
  EXPECT_NE(manager->deviceWithAddress("10.0.0.5")->serviceWithName("Roku"), nullptr);
  lose(description("10.0.0.5", "Roku", "uuid:roku-2"));
  EXPECT_EQ(recorder->take(), (Events{"lost 10.0.0.5"}));
  EXPECT_TRUE(manager->allDevices().empty());
}

TEST_F(DiscoveryManagerTest, ThePickerMadeOnFirstUseHearsTheCompatibleDevicesAndEveryLaterEvent) {
  // Found before there is a picker, so the picker can know this device only if it is given the
  // compatible devices when it is made.
  find(description("10.0.0.5", "Roku", "roku-1"));
  // Asking for the current picker does not make one; devicePicker does, and returns the same one
  // afterwards.
  EXPECT_EQ(manager->currentPicker(), nullptr);
  const auto picker = manager->devicePicker();
  EXPECT_EQ(manager->devicePicker(), picker);
  EXPECT_EQ(manager->currentPicker(), picker);
  auto listed = [&] {
    // The list is read only after waiting for the sort, otherwise it might not yet show the last
    // event.
    picker->sortDevicesAndWait();
    std::vector<std::string> addresses;
    for (const auto& device : picker->generatedDeviceList()) addresses.push_back(device->address().value_or("?"));
    return addresses;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{"10.0.0.5"}));
  find(description("10.0.0.6", "Roku", "roku-2"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  lose(description("10.0.0.5", "Roku", "roku-1"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"10.0.0.6"}));
}

TEST_F(DiscoveryManagerTest, AServiceNobodyRegisteredLeavesNoDevice) {
  find(description("10.0.0.5", "Netcast TV", "netcast-1"));
  EXPECT_TRUE(manager->allDevices().empty());
  EXPECT_TRUE(recorder->take().empty());
}

// Within one list every capability is needed, while one matching list is enough. So {"Missing"},
// {"Launcher.App"} accepts both devices, and {"Launcher.App", "Missing"} accepts neither.
TEST_F(DiscoveryManagerTest, CompatibilityFilters) {
  const struct {
    const char* what;
    std::vector<CapabilityList> filters;
    Events found;
  } cases[] = {
      {"no filters", {}, {"found 10.0.0.5", "found 10.0.0.6"}},
      {"key control", {{"KeyControl.Home"}}, {"found 10.0.0.5"}},
      {"either of two", {{"Missing"}, {"Launcher.App"}}, {"found 10.0.0.5", "found 10.0.0.6"}},
      {"none match", {{"Launcher.App", "Missing"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager per case, so the devices and filters of the previous case do not count. The
    // shared recorder is emptied by the take at the end of the case.
    SetUp();
    std::vector<CapabilityFilterPtr> filters;
    for (const auto& list : c.filters) filters.push_back(CapabilityFilter::filterWithCapabilities(list));
    manager->setCapabilityFilters(filters);
    find(description("10.0.0.5", "Roku", "roku-1"));
    find(description("10.0.0.6", "DIAL", "dial-1"));
    EXPECT_EQ(recorder->take(), c.found);
  }

  // New filters: every compatible device is lost, then the compatible ones found again.
  manager->setCapabilityFilters({CapabilityFilter::filterWithCapabilities({"Launcher.App"})});
  EXPECT_EQ(recorder->take(), (Events{"found 10.0.0.5", "found 10.0.0.6"}));
  manager->setCapabilityFilters({CapabilityFilter::filterWithCapabilities({"KeyControl.Home"})});
  EXPECT_EQ(recorder->take(), (Events{"lost 10.0.0.5", "lost 10.0.0.6", "found 10.0.0.5"}));

  // A device that stops being compatible is reported lost, also one never reported found.
  lose(description("10.0.0.5", "Roku", "roku-1"));
  find(description("10.0.0.6", "DIAL", "dial-2"));
  EXPECT_EQ(recorder->take(), (Events{"lost 10.0.0.5", "lost 10.0.0.6"}));
}

TEST_F(DiscoveryManagerTest, ACapabilityChangeOfADeviceNotHeldReportsItFound) {
  auto device = ConnectableDevice::make();
  auto service = FakeService::make("Roku");
  // The compatible devices are keyed by address, so the device needs one before the manager hears
  // of it.
  service->serviceDescription()->setAddress("10.0.0.7");
  device->setServiceDescription(service->serviceDescription());
  device->addService(service);
  // Called directly, as a device would report it. With no capability filters set the device is
  // compatible and gets listed as such, but it does not join allDevices, which only found services
  // fill.
  manager->connectableDeviceCapabilitiesAddedRemoved(device, {"KeyControl.Up"}, {});
  EXPECT_EQ(recorder->take(), (Events{"found 10.0.0.7"}));
  EXPECT_EQ(manager->compatibleDevices().at("10.0.0.7"), device);
  EXPECT_TRUE(manager->allDevices().empty());
}

TEST_F(DiscoveryManagerTest, StartingAndStoppingAndTheApplicationsState) {
  auto& center = foundation::NotificationCenter::default_center();
  // Stopping a manager that is not searching must not reach the provider, and neither must the
  // second start below: the counts stay at 0 stops and 1 start.
  manager->stopDiscovery();
  manager->startDiscovery();
  manager->startDiscovery();
  EXPECT_EQ(provider->starts, 1);
  EXPECT_EQ(provider->stops, 0);
  EXPECT_EQ(manager->deviceClasses().size(), 2u);  // nothing more registered

  // Repeated to show that resuming neither loses the manager's observers nor doubles them. In
  // cycle 3 the stops reach 3 and the starts 4, the first start being the one made by hand.
  for (int cycle = 1; cycle <= 3; ++cycle) {
    center.post(ui::kApplicationDidEnterBackgroundNotification);
    EXPECT_FALSE(manager->searching());
    EXPECT_TRUE(manager->shouldResumeSearch());
    EXPECT_EQ(provider->stops, cycle);
    center.post(ui::kApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(manager->searching());
    EXPECT_EQ(provider->starts, cycle + 1);
  }

  // Stopped by hand, the manager stays stopped through the application's changes.
  manager->stopDiscovery();
  // Going to the background while stopped must not mark the search for resuming, or the next post
  // would start it again. The fourth stop is the one by hand.
  center.post(ui::kApplicationDidEnterBackgroundNotification);
  center.post(ui::kApplicationDidBecomeActiveNotification);
  EXPECT_FALSE(manager->searching());
  EXPECT_EQ(provider->starts, 4);
  EXPECT_EQ(provider->stops, 4);
}

TEST_F(DiscoveryManagerTest, KnownDevicesAndConfigurationsComeFromTheStore) {
  // An earlier run stored a connected device with a Roku service.
  std::string storedId;
  {
    auto earlier = DefaultConnectableDeviceStore::make();
    auto device = ConnectableDevice::make();
    auto service = FakeService::make("Roku");
    auto config = ServiceConfig::initWithServiceDescription(*service->serviceDescription());
    config->setConnected(true);
    service->setServiceConfig(config);
    device->addService(service);
    device->setLastConnected(1000);
    earlier->addDevice(device);
    storedId = device->id();
    // The store writes in the background, so the test waits for the file before the block ends and
    // the second store is opened.
    ASSERT_TRUE(pavonar::test::wait_until([&] { return earlier->writesDone() == 1; }));
  }
  auto store = DefaultConnectableDeviceStore::make();
  // Has to come before the service is found, because the new device takes its id, last connection
  // and service configuration from the stored record at that moment.
  manager->setDeviceStore(store);
  find(description("10.0.0.5", "Roku", "uuid-Roku"));
  const auto device = manager->allDevices().at("10.0.0.5");
  EXPECT_EQ(device->id(), storedId);
  EXPECT_EQ(device->lastConnected(), 1000);
  EXPECT_EQ(recorder->take(), (Events{"found 10.0.0.5"}));
  const auto config = device->serviceWithName("Roku")->serviceConfig();
  EXPECT_TRUE(config->wasConnected());

  // A configuration change rewrites the device's record.
  const int writes = store->writesDone();
  config->setConnected(true);
  ASSERT_TRUE(pavonar::test::wait_until([&] { return store->writesDone() > writes; }));
  EXPECT_EQ(store->storedDevices()[storedId]["lastKnownIPAddress"], "10.0.0.5");
}

TEST_F(DiscoveryManagerTest, WifiWatchBeforeLevel13) {
  // Must be in place before the manager is made, so the one from the fixture's own SetUp is no use
  // here and SetUp runs again below.
  pavonar::test::ScopedEnv level("PAVONAR_PLATFORM_LEVEL", "12");
  // Shared with the source's lambda, so assigning through the pointer changes what the next
  // reading gives. An empty optional stands for no network name.
  auto reading = std::make_shared<std::optional<std::string>>("home");
  net::set_wifi_name_source([reading](const std::string& role) { return role == "en0" ? *reading : std::nullopt; });
  int changes = 0;
  auto& center = foundation::NotificationCenter::default_center();
  const auto token = center.add_observer(kWirelessSSIDChangedNotification, nullptr,
                                         [&changes](const foundation::Notification&) { ++changes; });
  pavonar::test::run_on_main([&] {
    SetUp();  // made now, it reads the name at once
    EXPECT_EQ(manager->currentSSID(), "home");
    manager->startDiscovery();
  });
  // Each reading is compared with the one before. "HOME" after "home" is no change, as case is
  // ignored; "office" is one, and so is losing the name. An empty name after none is no change,
  // and "cafe" is one again.
  const struct {
    std::optional<std::string> reading;
    bool purged;
  } steps[] = {{"HOME", false}, {"office", true}, {std::nullopt, true}, {"", false}, {"cafe", true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.reading.value_or("(none)"));
    pavonar::test::run_on_main([&] {
      // Gives the step a device to lose. After a step without a purge the device is still there
      // and this is a mere update, so the events are discarded before the reading changes.
      find(description("10.0.0.5", "Roku", "roku-1"));
      EXPECT_EQ(manager->allDevices().at("10.0.0.5")->lastSeenOnWifi(), manager->currentSSID());
      recorder->take();
      const int starts = provider->starts;
      const int before = changes;
      *reading = step.reading;
      center.post(ui::kApplicationDidBecomeActiveNotification);  // the timer fires at once
      EXPECT_EQ(changes - before, step.purged ? 1 : 0);
      EXPECT_EQ(recorder->take(), step.purged ? Events{"lost 10.0.0.5"} : Events{});
      EXPECT_EQ(manager->allDevices().empty(), step.purged);
      // The search is already running, so becoming active adds no start by itself; the extra one
      // comes from the purge restarting discovery.
      EXPECT_EQ(provider->starts - starts, step.purged ? 1 : 0);
    });
  }
  pavonar::test::run_on_main([&] { manager.reset(); });
  // The observer refers to the local counter, so it has to go before the counter does. The name
  // source is global and is cleared for the tests that follow.
  center.remove_observer(token);
  net::set_wifi_name_source(nullptr);
}

TEST_F(DiscoveryManagerTest, NoWifiWatchFromLevel13) {
  net::set_wifi_name_source([](const std::string&) { return std::optional<std::string>("home"); });
  // The source is set first and the manager made anew, so a name was there to be read when it was
  // made. The missing SSID then shows that the manager did not take it, and found devices carry no
  // network name either.
  pavonar::test::run_on_main([&] { SetUp(); });
  EXPECT_EQ(manager->currentSSID(), std::nullopt);
  find(description("10.0.0.5", "Roku", "roku-1"));
  EXPECT_EQ(manager->allDevices().at("10.0.0.5")->lastSeenOnWifi(), std::nullopt);
  net::set_wifi_name_source(nullptr);
}

}  // namespace
}  // namespace pavonar::discovery
