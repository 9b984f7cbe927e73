#pragma once
// The device store of a process: "Tellmark_Device_Store.json" in its Documents folder. The
// maps are used on the main thread; the file is written on the serial queue
// "Tellmark_Device_Store", at most one write queued or running, each taking the newest
// document, and always atomically (a crash leaves the old or the new file). A damaged or
// oversized file is moved aside and the store starts empty.
//
// The file is read on a global queue, so making the store never holds up the main thread;
// every call waits for that reading to end, which it has long done by the first device.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "discovery/connectable_device_store.h"
#include "platform/dispatch/queue.h"

namespace pavonar::discovery {

inline constexpr const char* kDeviceStoreFileName = "Tellmark_Device_Store.json";

struct DeviceStoreOptions {
  // Seconds since 1970.
  using Clock = std::function<double()>;
  std::filesystem::path file{};      // empty: the store file of this process's Documents folder
  dispatch::QueuePtr writeTarget{};  // where the write queue runs (default: a global queue)
  Clock now{};                       // default: the system clock
};

class DefaultConnectableDeviceStore : public ConnectableDeviceStore,
                                      public std::enable_shared_from_this<DefaultConnectableDeviceStore> {
 public:
  using Clock = DeviceStoreOptions::Clock;
  using Options = DeviceStoreOptions;

  // Starts loading the file (or creating it empty) in the background.
  static std::shared_ptr<DefaultConnectableDeviceStore> make(Options options = {});
  ~DefaultConnectableDeviceStore() override;

  // Services kept in a stored device's record: the device's own ones, then the most recent
  // of those it no longer has.
  static constexpr std::size_t kMaximumStoredServices = 16;

  void addDevice(const ConnectableDevicePtr& device) override;
  void updateDevice(const ConnectableDevicePtr& device) override;
  void removeDevice(const ConnectableDevicePtr& device) override;
  ConnectableDevicePtr deviceForId(const Text& id) override;
  ServiceConfigPtr serviceConfigForUUID(const Text& uuid) override;
  void removeAll() override;
  nlohmann::ordered_json storedDevices() override;

  // The device record; null for no device or a device without services.
  static nlohmann::ordered_json jsonRepresentationForDevice(const ConnectableDevicePtr& device);

  double maxStoreDuration() const { return maxStoreDuration_; }
  // Also ages the records at once (in memory).
  void setMaxStoreDuration(double seconds);
  double created() const {
    awaitLoad();
    return created_;
  }
  double updated() const {
    awaitLoad();
    return updated_;
  }
  int32_t version() const {
    awaitLoad();
    return version_;
  }
  const std::filesystem::path& deviceStoreFilename() const { return deviceStoreFilename_; }
  // Writes finished so far, failed ones included.
  int writesDone() const;

 private:
  explicit DefaultConnectableDeviceStore(Options options);
  void awaitLoad() const {
    if (loaded_.valid()) loaded_.wait();
  }
  void load();
  // Moves an unusable file aside (one line says why) and starts afresh.
  void setAside(const char* problem);
  void startFresh();
  void store();
  void writeStoreToDisk();
  void deleteOldUnusedDevices();
  ConnectableDevicePtr activeDeviceForUUID(const std::string& uuid) const;
  const nlohmann::ordered_json* storedDeviceForUUID(const std::string& uuid) const;

  std::shared_future<void> loaded_;
  std::map<std::string, ConnectableDevicePtr> activeDevices_;
  nlohmann::ordered_json storedDevices_ = nlohmann::ordered_json::object();
  std::filesystem::path deviceStoreFilename_;
  dispatch::QueuePtr deviceStoreQueue_;
  Clock now_;
  int32_t version_ = 0;
  double maxStoreDuration_ = 259200.0;
  double created_ = 0;
  double updated_ = 0;

  // The document the next write serialises, and the write's state, under one lock.
  mutable std::mutex documentMutex_;
  nlohmann::ordered_json deviceStore_;
  uint64_t documentGeneration_ = 0;
  bool waitToWrite_ = false;
  int writesDone_ = 0;
};

}  // namespace pavonar::discovery
