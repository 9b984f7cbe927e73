// The device store: records kept across runs, ageing, coalesced writes, damaged files, and
// a writer killed in the middle of its writes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "discovery/default_connectable_device_store.h"
#include "discovery/device_store_file.h"
#include "fake_service.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/paths.h"
#include "platform/replaykit/child_process.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using Json = nlohmann::ordered_json;
using test::FakeService;
namespace fs = std::filesystem;

fs::path store_file() { return foundation::paths::documents_dir("Pavonar") / kDeviceStoreFileName; }

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parsed file; an empty object while it is empty or not a JSON object.
Json read_json(const fs::path& file) {
  Json json = Json::parse(read_text(file), nullptr, false);
  return json.is_object() ? json : Json::object();
}

// The file's record of a device, or null.
Json record_in_file(const std::string& id) {
  const Json json = read_json(store_file());
  const auto devices = json.find("devices");
  if (devices == json.end() || !devices->contains(id)) return nullptr;
  return (*devices)[id];
}

// A device at 192.168.1.20 with a Roku service whose configuration says connected.
ConnectableDevicePtr roku_device(double lastConnected = 100, double lastDetection = 200) {
  auto device = ConnectableDevice::make();
  auto service = FakeService::make("Roku");
  auto config = ServiceConfig::initWithServiceDescription(*service->serviceDescription());
  config->setConnected(true);
  service->setServiceConfig(config);
  service->serviceDescription()->setFriendlyName("Living Room");
  service->serviceDescription()->setAddress("192.168.1.20");
  device->setServiceDescription(service->serviceDescription());
  device->addService(service);
  device->setLastKnownIPAddress("192.168.1.20");
  device->setLastSeenOnWifi("home");
  device->setLastConnected(lastConnected);
  device->setLastDetection(lastDetection);
  return device;
}

TEST(DeviceStore, FirstRunCreatesAnEmptyFileAndWritesNothingUntilAChange) {
  auto store = DefaultConnectableDeviceStore::make();
  EXPECT_EQ(store->deviceStoreFilename(), store_file());
  EXPECT_EQ(store->version(), 1);  // read, so the file is there
  EXPECT_TRUE(fs::exists(store_file()));
  EXPECT_EQ(fs::file_size(store_file()), 0u);
  EXPECT_GT(store->created(), 1.7e9);
  EXPECT_TRUE(store->storedDevices().empty());

  // The next run finds the empty file: nothing stored, numbers 0, and an update of an unknown
  // device writes nothing.
  auto again = DefaultConnectableDeviceStore::make();
  EXPECT_EQ(again->version(), 0);
  EXPECT_EQ(again->created(), 0);
  EXPECT_EQ(again->deviceForId("uuid-Roku"), nullptr);
  EXPECT_EQ(again->serviceConfigForUUID("uuid-Roku"), nullptr);
  again->updateDevice(roku_device());
  again->addDevice(ConnectableDevice::make());  // no services: not stored
  EXPECT_EQ(again->writesDone(), 0);
  EXPECT_EQ(fs::file_size(store_file()), 0u);
}

TEST(DeviceStore, DeviceRoundTrip) {
  auto device = roku_device();
  {
    auto store = DefaultConnectableDeviceStore::make();
    store->addDevice(device);
    ASSERT_TRUE(pavonar::test::wait_until([&] { return store->writesDone() == 1; }));
  }
  const Json file = read_json(store_file());
  ASSERT_TRUE(file.contains("devices")) << read_text(store_file());
  EXPECT_EQ(file["version"], 1);
  const Json& record = file["devices"][device->id()];
  EXPECT_EQ(record["id"], device->id());
  EXPECT_EQ(record["friendlyName"], "Living Room");
  EXPECT_EQ(record["lastKnownIPAddress"], "192.168.1.20");
  EXPECT_EQ(record["lastSeenOnWifi"], "home");
  EXPECT_EQ(record["lastConnected"], 100);
  EXPECT_EQ(record["services"]["uuid-Roku"]["class"], "FakeService");

  auto store = DefaultConnectableDeviceStore::make();
  EXPECT_EQ(store->version(), 1);
  EXPECT_NE(store->created(), std::floor(store->created()));  // fractions of a second survive
  EXPECT_GT(store->updated(), store->created());

  // A service UUID of the record revives the device, without services; until a live device
  // holds that service each look-up revives a new one, and the first is kept by identifier.
  auto revived = store->deviceForId("uuid-Roku");
  ASSERT_NE(revived, nullptr);
  EXPECT_EQ(revived->id(), device->id());
  EXPECT_FALSE(revived->hasServices());
  EXPECT_EQ(revived->address(), "192.168.1.20");
  EXPECT_EQ(revived->lastConnected(), 100);
  EXPECT_NE(store->deviceForId("uuid-Roku"), revived);
  EXPECT_EQ(store->deviceForId(device->id()), revived);
  EXPECT_EQ(store->deviceForId(""), nullptr);

  // A stored connected configuration comes back as "was connected", a new object each time.
  auto config = store->serviceConfigForUUID("uuid-Roku");
  ASSERT_NE(config, nullptr);
  EXPECT_FALSE(config->connected());
  EXPECT_TRUE(config->wasConnected());
  EXPECT_NE(store->serviceConfigForUUID("uuid-Roku"), config);
  EXPECT_EQ(store->serviceConfigForUUID("uuid-Other"), nullptr);

  // An update keeps the stored name and services the device no longer has.
  device->removeServiceWithId("Roku");
  device->addService(FakeService::make("DIAL"));
  device->serviceDescription()->setFriendlyName("Renamed");
  device->setLastSeenOnWifi(std::nullopt);
  store->addDevice(device);
  ASSERT_TRUE(pavonar::test::wait_until([&] { return store->writesDone() == 1; }));
  const Json updated = record_in_file(device->id());
  EXPECT_EQ(updated["friendlyName"], "Living Room");
  EXPECT_FALSE(updated.contains("lastSeenOnWifi"));
  EXPECT_TRUE(updated["services"].contains("uuid-Roku"));
  EXPECT_TRUE(updated["services"].contains("uuid-DIAL"));
}

// A device whose service keeps coming back under new identifiers (answers spoofed from its
// address) leaves a record of bounded size: its own services and the latest others.
TEST(DeviceStore, AStoredDevicesRecordKeepsABoundedNumberOfServices) {
  auto device = roku_device();
  auto store = DefaultConnectableDeviceStore::make();
  store->addDevice(device);
  for (int i = 0; i < 40; ++i) {
    device->removeServiceWithId("Roku");
    auto service = FakeService::make("Roku");
    service->serviceDescription()->setUUID("uuid-spoof-" + std::to_string(i));
    device->addService(service);
    store->updateDevice(device);
  }
  const Json services = store->storedDevices()[device->id()]["services"];
  EXPECT_EQ(services.size(), DefaultConnectableDeviceStore::kMaximumStoredServices);
  EXPECT_TRUE(services.contains("uuid-spoof-39"));
  EXPECT_TRUE(services.contains("uuid-spoof-38"));
  EXPECT_FALSE(services.contains("uuid-Roku"));
}

// Many devices load whole (the reading takes linear time; bench/discovery times it).
TEST(DeviceStoreFile, AStoreOfManyDevicesIsReadWhole) {
  std::string text = R"({"version": 1, "devices": {)";
  constexpr int kDevices = 20000;
  for (int i = 0; i < kDevices; ++i) {
    if (i) text += ",";
    text += "\"d" + std::to_string(i) + "\": {\"id\": \"d" + std::to_string(i) + "\"}";
  }
  text += "}}";
  const auto contents = read_device_store_text(text);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->devices.size(), static_cast<std::size_t>(kDevices));
  EXPECT_EQ(contents->devices["d12345"]["id"], "d12345");
}

TEST(DeviceStore, NeverConnectedRecordsAgeOutAfterThreeDays) {
  constexpr double kNow = 1.8e9;
  constexpr double kThreeDays = 259200;
  struct Case {
    const char* what;
    double lastConnected;
    double lastDetection;
    bool kept;
  };
  const Case cases[] = {
      {"detected exactly three days ago", 0, kNow - kThreeDays, true},
      {"detected a second before that", 0, kNow - kThreeDays - 1, false},
      {"connected once, detected long ago", 5, 1, true},
      // How a connected device reaches the store: before its lastConnected is set.
      {"never connected nor detected", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(store_file());
    auto store = DefaultConnectableDeviceStore::make({.now = [] { return kNow; }});
    auto device = roku_device(c.lastConnected, c.lastDetection);
    store->addDevice(device);
    EXPECT_EQ(store->storedDevices().contains(device->id()), c.kept);
    ASSERT_TRUE(pavonar::test::wait_until([&] { return store->writesDone() == 1; }));
    EXPECT_EQ(record_in_file(device->id()).is_object(), c.kept);
    // Without a record an update adds none.
    store->updateDevice(device);
    EXPECT_EQ(store->storedDevices().contains(device->id()), c.kept);
  }

  // A shorter duration ages at once, in memory.
  fs::remove(store_file());
  auto store = DefaultConnectableDeviceStore::make({.now = [] { return kNow; }});
  auto device = roku_device(0, kNow - 100);
  store->addDevice(device);
  store->setMaxStoreDuration(50);
  EXPECT_FALSE(store->storedDevices().contains(device->id()));
}

TEST(DeviceStore, QuickChangesCoalesceAndTheFileEndsWithTheLastOne) {
  // The store's write queue runs on a queue held up until the changes are made.
  auto held = dispatch::make_serial_queue("held");
  auto release = std::make_shared<dispatch::Semaphore>(0);
  held->async([release] { release->wait(); });
  auto store = DefaultConnectableDeviceStore::make({.writeTarget = held});
  auto device = roku_device();
  for (int i = 1; i <= 10; ++i) {
    device->setLastConnected(i);
    store->addDevice(device);
  }
  release->signal();
  auto last_written = [&] {
    const Json record = record_in_file(device->id());
    return record.is_object() ? record.value("lastConnected", 0.0) : 0.0;
  };
  ASSERT_TRUE(pavonar::test::wait_until([&] { return last_written() == 10; }));
  ASSERT_TRUE(pavonar::test::wait_until([&] { return store->writesDone() >= 1; }));
  EXPECT_LE(store->writesDone(), 2);

  // A later change is written too.
  const int before = store->writesDone();
  device->setLastConnected(11);
  store->updateDevice(device);
  EXPECT_TRUE(pavonar::test::wait_until([&] { return last_written() == 11; }));
  EXPECT_TRUE(pavonar::test::wait_until([&] { return store->writesDone() == before + 1; }));
}

TEST(DeviceStore, DamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"devices\": {\"a\": "},
      {"not an object", "[1, 2]"},
      {"absurdly deep", std::string(100000, '[') + std::string(100000, ']')},
      {"far too large", "{\"devices\": {}, \"pad\": \"" + std::string(kMaximumDeviceStoreFileSize, ' ') + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(store_file().parent_path());
    fs::create_directories(store_file().parent_path());
    std::ofstream(store_file()) << c.text;
    pavonar::test::LogCapture log;
    auto store = DefaultConnectableDeviceStore::make();
    EXPECT_TRUE(store->storedDevices().empty());
    EXPECT_EQ(store->version(), 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("moved it aside"), std::string::npos) << log.lines()[0];
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(store_file().parent_path())) {
      if (entry.path().extension() == ".damaged") aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), c.text);
    EXPECT_EQ(fs::file_size(store_file()), 0u);
    // The new store works.
    store->addDevice(roku_device());
    EXPECT_TRUE(pavonar::test::wait_until([&] { return read_json(store_file()).contains("devices"); }));
  }
}

TEST(DeviceStoreFile, MembersOfTheWrongKindCountAsAbsent) {
  const auto contents = read_device_store_text(
      R"({"version": 1e300, "created": "yesterday", "updated": 5.25,
          "devices": {"kept": {"id": "kept"}, "dropped": 7}})");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->version, 0);
  EXPECT_EQ(contents->created, 0);
  EXPECT_EQ(contents->updated, 5.25);
  EXPECT_TRUE(contents->devices.contains("kept"));
  EXPECT_FALSE(contents->devices.contains("dropped"));
  EXPECT_TRUE(read_device_store_text(R"({"devices": []})")->devices.empty());
  // Names that are not UTF-8 are written, not refused.
  EXPECT_NE(device_store_text(Json{{"friendlyName", std::string("TV \xff")}}).find("TV"), std::string::npos);
}

TEST(DeviceStore, AWriterKilledMidWriteLeavesACompleteState) {
  const fs::path file = store_file();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto writer = pavonar::test::ChildProcess::spawn({(pavonar::test::bin_dir() / ".." / "tests" / "device_store_writer").string(),
                                                      file.string()});
    ASSERT_NE(writer, nullptr);
    // Killed after a varying number of completed writes, so at varying points of a write.
    // Meanwhile every read of the file sees a whole document.
    const double goal = 20.0 * (round + 1);
    int torn_reads = 0;
    ASSERT_TRUE(pavonar::test::wait_until([&] {
      const std::string text = read_text(file);
      const Json json = Json::parse(text, nullptr, false);
      if (!json.is_object()) {
        if (round > 0 || !text.empty()) ++torn_reads;
        return false;
      }
      const Json devices = json.value("devices", Json::object());
      for (const auto& [id, record] : devices.items())
        if (record.value("lastConnected", 0.0) >= goal) return true;
      return false;
    }, std::chrono::seconds(30))) << writer->err();
    EXPECT_EQ(torn_reads, 0);
    writer->signal(SIGKILL);
    ASSERT_TRUE(writer->wait(std::chrono::seconds(10)));

    const std::string text = read_text(file);
    const Json json = Json::parse(text, nullptr, false);
    ASSERT_TRUE(json.is_object()) << text.size() << " bytes:\n" << text.substr(0, 200);
    ASSERT_EQ(json["devices"].size(), 1u);
    const Json& record = json["devices"].begin().value();
    EXPECT_EQ(record["services"].size(), 40u);
    EXPECT_EQ(record["lastSeenOnWifi"],
              "state-" + std::to_string(static_cast<long long>(record["lastConnected"].get<double>())));
  }
  // Temporaries of killed writers are cleared by the next store.
  DefaultConnectableDeviceStore::make();
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
}

}  // namespace
}  // namespace pavonar::discovery
