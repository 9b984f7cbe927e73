#include "discovery/default_connectable_device_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <vector>

#include "discovery/device_store_file.h"
#include "discovery/json_members.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/damaged_file.h"
#include "platform/foundation/paths.h"
#include "platform/log/log.h"

namespace pavonar::discovery {
namespace {

using Json = nlohmann::ordered_json;

// The file's text, up to one byte past `limit` (so a larger file is known by its size). Room
// for the text as large as the file says it is: a store of a few KiB costs a few KiB, a huge
// one no more than the limit, and the text is never moved to a larger buffer on the way.
std::optional<std::string> read_file_up_to(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();  // a hint: the file may change while it is read
  in.seekg(0);
  std::string text;
  text.reserve(std::min(size > 0 ? static_cast<std::size_t>(size) : 0, limit) + 1);
  std::vector<char> piece(64 * 1024);
  while (text.size() <= limit && in) {
    const std::size_t wanted = std::min(piece.size(), limit + 1 - text.size());
    in.read(piece.data(), static_cast<std::streamsize>(wanted));
    text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return text;
}

bool has_member(const Json& object, const std::string& name) {
  return object.is_object() && object.find(name) != object.end();
}

}  // namespace

std::shared_ptr<DefaultConnectableDeviceStore> DefaultConnectableDeviceStore::make(Options options) {
  std::shared_ptr<DefaultConnectableDeviceStore> store(new DefaultConnectableDeviceStore(std::move(options)));
  auto done = std::make_shared<std::promise<void>>();
  store->loaded_ = done->get_future().share();
  // The store waits for the reading in its destructor, so the reading may use it unowned.
  dispatch::global_queue()->async([store = store.get(), done] {
    store->load();
    done->set_value();
  });
  return store;
}

DefaultConnectableDeviceStore::~DefaultConnectableDeviceStore() { awaitLoad(); }

DefaultConnectableDeviceStore::DefaultConnectableDeviceStore(Options options)
    : deviceStoreFilename_(std::move(options.file)),
      deviceStoreQueue_(dispatch::make_serial_queue("Tellmark_Device_Store", std::move(options.writeTarget))),
      now_(options.now ? std::move(options.now) : Clock(now_since_1970)) {
  if (deviceStoreFilename_.empty()) {
    deviceStoreFilename_ =
        foundation::paths::documents_dir(foundation::Bundle::main_deliverable()) / kDeviceStoreFileName;
  }
}

void DefaultConnectableDeviceStore::startFresh() {
  version_ = 1;
  created_ = updated_ = now_();
  // An empty file marks the store as begun; the first change fills it.
  const int fd = ::open(deviceStoreFilename_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void DefaultConnectableDeviceStore::load() {
  foundation::remove_abandoned_temporaries(deviceStoreFilename_);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(deviceStoreFilename_, ec))) {
    startFresh();
    return;
  }
  const auto text = read_file_up_to(deviceStoreFilename_, kMaximumDeviceStoreFileSize);
  // The empty file a first run leaves behind holds nothing yet; it is not damage.
  if (text && text->empty()) return;
  if (text && text->size() > kMaximumDeviceStoreFileSize) {
    const auto problem = log::format("larger than %zu bytes", kMaximumDeviceStoreFileSize);
    return setAside(problem.c_str());
  }
  const auto contents = text ? read_device_store_text(*text) : std::nullopt;
  if (!contents) return setAside(text ? "not a store document" : "unreadable");
  storedDevices_ = contents->devices;
  version_ = contents->version;
  created_ = contents->created;
  updated_ = contents->updated;
  {
    std::lock_guard lock(documentMutex_);
    deviceStore_ = Json{{"version", version_}, {"created", created_}, {"updated", updated_}, {"devices", storedDevices_}};
  }
}

void DefaultConnectableDeviceStore::setAside(const char* problem) {
  std::error_code ec;
  const auto aside = foundation::move_damaged_file_aside(deviceStoreFilename_, ec);
  if (ec) {
    log::warning("Device store file %s is %s and cannot be moved aside (%s); started with an empty store",
                 deviceStoreFilename_.c_str(), problem, ec.message().c_str());
    return;
  }
  log::warning("Device store file %s is %s; moved it aside to %s and started with an empty store",
               deviceStoreFilename_.c_str(), problem, aside.c_str());
  startFresh();
}

Json DefaultConnectableDeviceStore::jsonRepresentationForDevice(const ConnectableDevicePtr& device) {
  if (!device || !device->hasServices()) return nullptr;
  Json record = Json::object();
  record["id"] = device->id();
  if (const auto name = device->friendlyName()) record["friendlyName"] = *name;
  if (const auto& address = device->lastKnownIPAddress()) record["lastKnownIPAddress"] = *address;
  if (const auto& wifi = device->lastSeenOnWifi()) record["lastSeenOnWifi"] = *wifi;
  record["lastConnected"] = device->lastConnected();
  record["lastDetection"] = device->lastDetection();
  Json services = Json::object();
  for (const auto& service : device->services()) {
    const auto description = service->serviceDescription();
    if (description && description->UUID()) services[*description->UUID()] = service->toJSONObject();
  }
  record["services"] = std::move(services);
  return record;
}

void DefaultConnectableDeviceStore::addDevice(const ConnectableDevicePtr& device) {
  awaitLoad();
  if (!device || !device->hasServices()) return;
  const std::string id = device->id();
  activeDevices_.emplace(id, device);
  if (has_member(storedDevices_, id)) {
    updateDevice(device);
    return;
  }
  storedDevices_[id] = jsonRepresentationForDevice(device);
  store();
}

void DefaultConnectableDeviceStore::updateDevice(const ConnectableDevicePtr& device) {
  awaitLoad();
  if (!device || !device->hasServices()) return;
  const std::string id = device->id();
  const Json* stored = storedDeviceForUUID(id);
  if (!stored) return;
  Json record = *stored;
  if (const auto& address = device->lastKnownIPAddress())
    record["lastKnownIPAddress"] = *address;
  else
    record.erase("lastKnownIPAddress");
  if (const auto& wifi = device->lastSeenOnWifi())
    record["lastSeenOnWifi"] = *wifi;
  else
    record.erase("lastSeenOnWifi");
  record["lastConnected"] = device->lastConnected();
  record["lastDetection"] = device->lastDetection();
  // The device's own services first, then those it had before, most recent first, up to the
  // bound: services that come and go under new identifiers cannot make the record grow.
  Json earlier = has_member(record, "services") && record["services"].is_object() ? record["services"] : Json::object();
  Json services = Json::object();
  for (const auto& service : device->services()) {
    const auto description = service->serviceDescription();
    if (description && description->UUID()) services[*description->UUID()] = service->toJSONObject();
  }
  std::vector<std::string> kept;
  for (const auto& [uuid, value] : earlier.items()) {
    if (!services.contains(uuid)) kept.push_back(uuid);
  }
  const std::size_t room = kMaximumStoredServices > services.size() ? kMaximumStoredServices - services.size() : 0;
  if (kept.size() > room) kept.resize(room);
  for (const auto& uuid : kept) services[uuid] = std::move(earlier[uuid]);
  record["services"] = std::move(services);
  storedDevices_[id] = std::move(record);
  activeDevices_[id] = device;
  store();
}

void DefaultConnectableDeviceStore::removeDevice(const ConnectableDevicePtr& device) {
  awaitLoad();
  if (!device || !device->hasServices()) return;
  storedDevices_.erase(device->id());
  store();
}

void DefaultConnectableDeviceStore::removeAll() {
  awaitLoad();
  storedDevices_ = Json::object();
  store();
}

Json DefaultConnectableDeviceStore::storedDevices() {
  awaitLoad();
  return storedDevices_;
}

ConnectableDevicePtr DefaultConnectableDeviceStore::deviceForId(const Text& id) {
  awaitLoad();
  if (!id || id->empty()) return nullptr;
  auto device = activeDeviceForUUID(*id);
  if (!device) {
    const Json* record = storedDeviceForUUID(*id);
    if (!record) return nullptr;
    device = ConnectableDevice::initWithJSONObject(*record);
    if (!device) return nullptr;
  }
  activeDevices_.emplace(device->id(), device);
  return device;
}

ServiceConfigPtr DefaultConnectableDeviceStore::serviceConfigForUUID(const Text& uuid) {
  awaitLoad();
  if (!uuid || uuid->empty()) return nullptr;
  const Json* record = storedDeviceForUUID(*uuid);
  if (!record || !has_member(*record, "services")) return nullptr;
  const Json& services = record->at("services");
  if (!has_member(services, *uuid)) return nullptr;
  const Json& service = services.at(*uuid);
  if (!has_member(service, "config")) return nullptr;
  return ServiceConfig::serviceConfigWithJSONObject(service.at("config"));
}

ConnectableDevicePtr DefaultConnectableDeviceStore::activeDeviceForUUID(const std::string& uuid) const {
  if (const auto it = activeDevices_.find(uuid); it != activeDevices_.end()) return it->second;
  for (const auto& [id, device] : activeDevices_) {
    for (const auto& service : device->services()) {
      const auto description = service->serviceDescription();
      if (description && description->UUID() == uuid) return device;
    }
  }
  return nullptr;
}

const Json* DefaultConnectableDeviceStore::storedDeviceForUUID(const std::string& uuid) const {
  if (const auto it = storedDevices_.find(uuid); it != storedDevices_.end()) return &*it;
  for (const auto& record : storedDevices_) {
    if (has_member(record, "services") && has_member(record.at("services"), uuid)) return &record;
  }
  return nullptr;
}

void DefaultConnectableDeviceStore::setMaxStoreDuration(double seconds) {
  awaitLoad();
  maxStoreDuration_ = seconds;
  deleteOldUnusedDevices();
}

void DefaultConnectableDeviceStore::deleteOldUnusedDevices() {
  const double now = now_();
  std::vector<std::string> old;
  for (const auto& [id, record] : storedDevices_.items()) {
    const double lastConnected = number_member(record, "lastConnected").value_or(0);
    const double lastDetection = number_member(record, "lastDetection").value_or(0);
    if (lastConnected <= 0 && now - lastDetection > maxStoreDuration_) old.push_back(id);
  }
  for (const auto& id : old) storedDevices_.erase(id);
}

void DefaultConnectableDeviceStore::store() {
  if (deviceStoreFilename_.empty()) return;
  setMaxStoreDuration(maxStoreDuration_);
  updated_ = now_();
  Json document{{"version", version_}, {"created", created_}, {"updated", updated_}, {"devices", storedDevices_}};
  updated_ = now_();
  bool start = false;
  {
    std::lock_guard lock(documentMutex_);
    deviceStore_ = std::move(document);
    ++documentGeneration_;
    start = !waitToWrite_;
    waitToWrite_ = true;
  }
  if (start) writeStoreToDisk();
}

// A write serialises whatever document is newest when it runs; when another change was
// stored while it wrote, it queues one follow-up, so a burst of changes costs at most two
// writes and the file always ends with the last document.
void DefaultConnectableDeviceStore::writeStoreToDisk() {
  deviceStoreQueue_->async([self = shared_from_this()] {
    std::string text;
    uint64_t generation = 0;
    {
      std::lock_guard lock(self->documentMutex_);
      text = device_store_text(self->deviceStore_);
      generation = self->documentGeneration_;
    }
    const auto error = foundation::write_file_atomically(self->deviceStoreFilename_, text);
    if (error) {
      log::warning("Device store file %s could not be written (%s)", self->deviceStoreFilename_.c_str(),
                 error.message().c_str());
    }
    bool again = false;
    {
      std::lock_guard lock(self->documentMutex_);
      ++self->writesDone_;
      again = !error && self->documentGeneration_ != generation;
      self->waitToWrite_ = again;
    }
    if (again) self->writeStoreToDisk();
  });
}

int DefaultConnectableDeviceStore::writesDone() const {
  std::lock_guard lock(documentMutex_);
  return writesDone_;
}

}  // namespace pavonar::discovery
