#include "discovery/ssdp_discovery_provider.h"

#include <algorithm>
#include <chrono>

#include "discovery/url_text.h"
#include "platform/device/device.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_host.h"
#include "platform/log/log.h"
#include "platform/net/http_message.h"

namespace pavonar::discovery {
namespace {

// Names and addresses come from the network: escaped and cut for the log.
std::string text_or_null(const Text& text) { return text ? log::outside(*text) : "(null)"; }

std::optional<std::string> string_member(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The filter's "ssdp" "filter" text.
std::optional<std::string> ssdp_member(const nlohmann::ordered_json& filter, const char* key) {
  if (!filter.is_object()) return std::nullopt;
  const auto ssdp = filter.find("ssdp");
  if (ssdp == filter.end()) return std::nullopt;
  return string_member(*ssdp, key);
}

}  // namespace

std::shared_ptr<SSDPDiscoveryProvider> SSDPDiscoveryProvider::init() {
  return std::shared_ptr<SSDPDiscoveryProvider>(new SSDPDiscoveryProvider());
}

SSDPDiscoveryProvider::SSDPDiscoveryProvider()
    : ssdpHostName_(log::format("%s:%d", kSSDPGroupAddress, kSSDPPort)),
      locationLoadQueue_(dispatch::OperationQueue::make(10)) {}

SSDPDiscoveryProvider::~SSDPDiscoveryProvider() {
  if (searchSocket_) searchSocket_->close();
  if (multicastSocket_) multicastSocket_->close();
  // The last owner may be a description completion on a load-queue thread; timers are
  // invalidated on the main thread.
  std::vector<dispatch::TimerPtr> timers = std::move(delayedBlocks_);
  if (refreshTimer_) timers.push_back(refreshTimer_);
  if (timers.empty()) return;
  auto invalidate = [timers] {
    for (const auto& timer : timers) timer->invalidate();
  };
  if (dispatch::is_main_thread()) {
    invalidate();
  } else {
    dispatch::dispatch_on_main(invalidate);
  }
}

std::shared_ptr<SSDPDiscoveryProvider> SSDPDiscoveryProvider::self() {
  return std::static_pointer_cast<SSDPDiscoveryProvider>(shared_from_this());
}

void SSDPDiscoveryProvider::addDeviceFilter(const nlohmann::ordered_json& filter) {
  std::lock_guard lock(filtersMutex_);
  serviceFilters_.push_back(filter);
}

void SSDPDiscoveryProvider::removeDeviceFilter(const nlohmann::ordered_json& filter) {
  const auto id = string_member(filter, "serviceId");
  std::lock_guard lock(filtersMutex_);
  for (auto it = serviceFilters_.begin(); it != serviceFilters_.end(); ++it) {
    if (string_member(*it, "serviceId") == id) {
      serviceFilters_.erase(it);
      return;
    }
  }
}

void SSDPDiscoveryProvider::startDiscovery() {
  if (isRunning()) return;
  {
    // Nothing is purged for the time the provider was stopped.
    std::lock_guard lock(foundServicesMutex_);
    const double now = clock_();
    for (auto& [uuid, description] : foundServices_) description->setLastDetection(now);
  }
  {
    std::lock_guard lock(droppedMutex_);
    droppedCauses_.clear();
  }
  setIsRunning(true);
  start();
}

void SSDPDiscoveryProvider::start() {
  if (refreshTimer_) return;
  std::weak_ptr<SSDPDiscoveryProvider> weak = self();
  refreshTimer_ = dispatch::schedule_timer(std::chrono::seconds(5), true, [weak] {
    if (auto provider = weak.lock()) provider->sendSearchRequests(true);
  });
  sendSearchRequests(false);
}

void SSDPDiscoveryProvider::stopDiscovery() {
  for (auto& timer : delayedBlocks_) timer->invalidate();
  delayedBlocks_.clear();
  if (searchSocket_) searchSocket_->close();
  if (multicastSocket_) multicastSocket_->close();
  if (refreshTimer_) refreshTimer_->invalidate();
  locationLoadQueue_->cancel_all();
  {
    // Services whose completion was cancelled are new again, so a later answer fetches anew.
    std::lock_guard lock(helloDevicesMutex_);
    for (const auto& entry : queuedCompletions_) {
      const auto it = helloDevices_.find(entry->UUID().value_or(""));
      if (it != helloDevices_.end() && it->second == entry) helloDevices_.erase(it);
    }
    queuedCompletions_.clear();
  }
  setIsRunning(false);
  searchSocket_.reset();
  multicastSocket_.reset();
  refreshTimer_.reset();
}

void SSDPDiscoveryProvider::sendSearchRequests(bool killInactiveDevices) {
  std::vector<nlohmann::ordered_json> filters;
  {
    std::lock_guard lock(filtersMutex_);
    filters = serviceFilters_;
  }
  for (const auto& filter : filters) {
    sendRequestForFilter(ssdp_member(filter, "filter").value_or(""), ssdp_member(filter, "userAgentToken"),
                         killInactiveDevices);
  }
}

void SSDPDiscoveryProvider::sendRequestForFilter(const std::string& filter,
                                                 const std::optional<std::string>& userAgentToken,
                                                 bool killInactiveDevices) {
  if (killInactiveDevices) {
    std::lock_guard lock(foundServicesMutex_);
    const double limit = clock_() - 15.0;
    std::vector<std::string> inactive;
    for (const auto& [uuid, description] : foundServices_) {
      if (description->lastDetection() < limit) inactive.push_back(uuid);
    }
    for (const auto& uuid : inactive) {
      notifyDelegateOfLostService(foundServices_[uuid]);
      foundServices_.erase(uuid);
      rootUDNs_.erase(uuid);
    }
  }

  const std::string request = net::build_http_request("M-SEARCH", "*",
                                                      {{"HOST", ssdpHostName_},
                                                       {"MAN", "\"ssdp:discover\""},
                                                       {"MX", "5"},
                                                       {"ST", filter},
                                                       {"USER-AGENT", userAgentForToken(userAgentToken)}});

  if (!searchSocket_) {
    searchSocket_ = SSDPSocketListener::initWithAddress(kSSDPGroupAddress, 0);
    searchSocket_->setDelegate(self());
    searchSocket_->open();
  }
  if (!multicastSocket_) {
    multicastSocket_ = SSDPSocketListener::initWithAddress(kSSDPGroupAddress, kSSDPPort);
    multicastSocket_->setDelegate(self());
    multicastSocket_->open();
  }

  searchSocket_->sendData(request, searchAddress_, searchPort_);
  for (const double delay : {1.0, 2.0}) {
    std::weak_ptr<SSDPDiscoveryProvider> weak = self();
    performBlockAfterDelay(
        [weak, request] {
          auto provider = weak.lock();
          if (provider && provider->searchSocket_) {
            provider->searchSocket_->sendData(request, provider->searchAddress_, provider->searchPort_);
          }
        },
        delay);
  }
}

void SSDPDiscoveryProvider::performBlockAfterDelay(dispatch::Block block, double seconds) {
  std::erase_if(delayedBlocks_, [](const dispatch::TimerPtr& timer) { return !timer->is_valid(); });
  delayedBlocks_.push_back(dispatch::schedule_timer(
      std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)), false,
      [block = std::move(block)] {
        if (block) block();
      }));
}

std::string SSDPDiscoveryProvider::userAgentForToken(const std::optional<std::string>& token) {
  return log::format("%s/%s %s Tellmark/%s", device::system_name().c_str(), device::system_version().c_str(),
                     token ? token->c_str() : "UPnP/1.1", "1.4.2");
}

std::optional<std::string> SSDPDiscoveryProvider::uuidFromUSN(const std::string& usn) {
  std::string uuid;
  const auto start = usn.find("uuid:");
  const auto end = usn.rfind("::");
  if (start != std::string::npos && end != std::string::npos && end >= start + 5) {
    uuid = usn.substr(start + 5, end - start - 5);
  } else if (usn.size() > 5) {
    uuid = usn.substr(5);
  }
  if (uuid.empty()) return std::nullopt;
  return uuid;
}

void SSDPDiscoveryProvider::socketDidReceiveDataFromAddress(const SSDPSocketListenerPtr& /*socket*/,
                                                            const std::string& data, const std::string& address) {
  const auto message = net::read_http_message(data);
  if (!message) return;
  const bool notify = message->is_request && message->method == "NOTIFY";
  const auto type = message->header(notify ? "NT" : "ST");
  if (message->status_code != 200 || (message->is_request && message->method == "M-SEARCH") || !type ||
      !isSearchingForFilter(*type)) {
    return;
  }
  const auto usn = message->header("USN");
  if (!usn || usn->empty()) return;
  const auto uuid = uuidFromUSN(*usn);
  if (!uuid) return;

  if (message->header("NTS") == "ssdp:byebye") {
    std::lock_guard lock(foundServicesMutex_);
    if (auto it = foundServices_.find(*uuid); it != foundServices_.end()) {
      notifyDelegateOfLostService(it->second);
      foundServices_.erase(it);
      rootUDNs_.erase(*uuid);
    }
    return;
  }

  const auto location = message->header("Location");
  if (!location || location->empty()) return;

  ServiceDescriptionPtr known;
  bool pending = false;
  std::size_t knownCount = 0, pendingCount = 0;
  {
    // Both at once: a service just described is known before it stops being pending, and is
    // counted once.
    std::lock_guard lock(foundServicesMutex_);
    if (auto it = foundServices_.find(*uuid); it != foundServices_.end()) known = it->second;
    knownCount = foundServices_.size();
    std::lock_guard pendingLock(helloDevicesMutex_);
    pending = helloDevices_.count(*uuid) > 0;
    for (const auto& [key, entry] : helloDevices_) pendingCount += !foundServices_.count(key);
  }

  if (known || pending) {
    Text knownAddress, knownName;
    if (known) {
      std::lock_guard lock(foundServicesMutex_);
      known->setLastDetection(clock_());
      knownAddress = known->address();
      knownName = known->friendlyName();
    }
    log::debug("[ZUT] device not notified via SSDP: %s (%s)", text_or_null(knownAddress).c_str(),
               text_or_null(knownName).c_str());
    return;
  }

  if (isRefused(address, *uuid)) return;

  // The description is asked of the sender alone: an answer cannot send this machine's
  // requests to itself or to a third host.
  if (!foundation::url_is_at_address(*location, address)) {
    noteDropped("answers whose description is not at their sender's address", *location + " from " + address);
    return;
  }
  if (servicesAtAddress(address) >= kMaximumServicesPerAddress) {
    noteDropped("answers beyond the services kept per address", address);
    return;
  }
  if (pendingAtAddress(address) >= kMaximumPendingPerAddress) {
    noteDropped("answers beyond the descriptions fetched at once from one address", address);
    return;
  }
  ServiceDescriptionPtr abandoned;
  if (pendingCount >= kMaximumPendingDescriptions) {
    abandoned = pendingEntryToAbandon(address);
    if (!abandoned) {
      noteDropped("answers beyond the descriptions that may be fetched at once", address);
      return;
    }
  }
  ServiceDescriptionPtr displaced;
  if (knownCount + pendingCount - (abandoned ? 1 : 0) >= kMaximumServices) {
    displaced = foundServiceToDisplace(address);
    if (!displaced) {
      noteDropped("answers beyond the services kept in all", address);
      return;
    }
  }
  if (abandoned) {
    noteDisplaced("descriptions being fetched beyond one per search target of an address",
                  abandoned->address().value_or(""));
    abandon(abandoned);
  }
  if (displaced) {
    noteDisplaced("services found beyond one per search target of an address", displaced->address().value_or(""));
    displace(displaced);
  }

  auto description = std::make_shared<ServiceDescription>();
  description->setUUID(*uuid);
  description->setType(*type);
  description->setAddress(address);
  description->setPort(3001);
  description->setLastDetection(clock_());
  {
    std::lock_guard lock(helloDevicesMutex_);
    helloDevices_[*uuid] = description;
  }
  getLocationDataForKeyAndType(*location, *uuid, *type);
}

bool SSDPDiscoveryProvider::isRefused(const std::string& address, const std::string& uuid) {
  std::lock_guard lock(refusalsMutex_);
  const auto it = refusals_.find({address, uuid});
  if (it == refusals_.end()) return false;
  if (it->second > clock_()) return true;
  refusals_.erase(it);
  return false;
}

void SSDPDiscoveryProvider::rememberRefusal(const std::string& address, const std::string& uuid) {
  if (uuid.size() > kMaximumNameLength) return;
  const double now = clock_();
  std::lock_guard lock(refusalsMutex_);
  if (refusals_.size() >= kMaximumRefusals) {
    std::erase_if(refusals_, [now](const auto& refusal) { return refusal.second <= now; });
  }
  if (refusals_.size() >= kMaximumRefusals) {
    refusals_.erase(std::min_element(refusals_.begin(), refusals_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  refusals_[{address, uuid}] = now + kRefusalMemory;
}

bool SSDPDiscoveryProvider::firstOfCause(const std::string& cause) {
  std::lock_guard lock(droppedMutex_);
  return droppedCauses_.insert(cause).second;
}

void SSDPDiscoveryProvider::noteDropped(const std::string& cause, const std::string& example) {
  if (!firstOfCause(cause)) return;
  log::warning("SSDP: ignoring %s (first: %s); further ones are ignored without a line", cause.c_str(),
               log::outside(example).c_str());
}

void SSDPDiscoveryProvider::noteDisplaced(const std::string& what, const std::string& example) {
  if (!firstOfCause(what)) return;
  log::warning("SSDP: dropping %s for answers from addresses with none (first: %s); further ones are dropped "
               "without a line",
               what.c_str(), log::outside(example).c_str());
}

std::size_t SSDPDiscoveryProvider::pendingAtAddress(const std::string& address) const {
  std::lock_guard lock(helloDevicesMutex_);
  return static_cast<std::size_t>(std::count_if(helloDevices_.begin(), helloDevices_.end(),
                                                [&](const auto& entry) { return entry.second->address() == address; }));
}

namespace {

// An address's fair share is one entry for each search target: the first of each is what a
// device answers with, and may not be given up. Of the entries beyond that share, the oldest
// of the address and target holding the most (ties go to the oldest entry, never to an
// address by its text); none when no address holds more than one of a target.
ServiceDescriptionPtr oldest_beyond_fair_share(const std::map<std::string, ServiceDescriptionPtr>& entries) {
  struct Group {
    std::size_t count = 0;
    ServiceDescriptionPtr oldest;
  };
  std::map<std::pair<std::string, std::string>, Group> groups;
  for (const auto& [uuid, entry] : entries) {
    auto& group = groups[{entry->address().value_or(""), entry->type().value_or("")}];
    ++group.count;
    if (!group.oldest || entry->lastDetection() < group.oldest->lastDetection()) group.oldest = entry;
  }
  const Group* chosen = nullptr;
  for (const auto& [key, group] : groups) {
    if (group.count <= 1) continue;
    if (!chosen || group.count > chosen->count ||
        (group.count == chosen->count && group.oldest->lastDetection() < chosen->oldest->lastDetection())) {
      chosen = &group;
    }
  }
  return chosen ? chosen->oldest : nullptr;
}

}  // namespace

ServiceDescriptionPtr SSDPDiscoveryProvider::pendingEntryToAbandon(const std::string& address) const {
  if (pendingAtAddress(address) > 0) return nullptr;
  std::lock_guard lock(helloDevicesMutex_);
  if (abandoned_.size() >= kMaximumAbandonedFetches) return nullptr;
  // An entry whose completion is already queued is about to end by itself.
  std::map<std::string, ServiceDescriptionPtr> inFlight;
  for (const auto& [uuid, entry] : helloDevices_) {
    if (!queuedCompletions_.count(entry)) inFlight.emplace(uuid, entry);
  }
  return oldest_beyond_fair_share(inFlight);
}

ServiceDescriptionPtr SSDPDiscoveryProvider::foundServiceToDisplace(const std::string& address) const {
  if (servicesAtAddress(address) > 0) return nullptr;
  std::lock_guard lock(foundServicesMutex_);
  return oldest_beyond_fair_share(foundServices_);
}

void SSDPDiscoveryProvider::abandon(const ServiceDescriptionPtr& entry) {
  std::lock_guard lock(helloDevicesMutex_);
  const auto it = helloDevices_.find(entry->UUID().value_or(""));
  // Its completion may have been queued meanwhile; then it ends by itself.
  if (it == helloDevices_.end() || it->second != entry || queuedCompletions_.count(entry)) return;
  helloDevices_.erase(it);
  abandoned_.insert(entry);
}

void SSDPDiscoveryProvider::displace(const ServiceDescriptionPtr& service) {
  std::lock_guard lock(foundServicesMutex_);
  const std::string uuid = service->UUID().value_or("");
  const auto it = foundServices_.find(uuid);
  if (it == foundServices_.end() || it->second != service) return;
  // Not reported lost: its address keeps a service of its type, so its device keeps the
  // service of that kind (the discovery manager holds one per kind and removes it by kind).
  foundServices_.erase(it);
  rootUDNs_.erase(uuid);
}

std::size_t SSDPDiscoveryProvider::abandonedFetches() const {
  std::lock_guard lock(helloDevicesMutex_);
  return abandoned_.size();
}

std::size_t SSDPDiscoveryProvider::servicesAtAddress(const std::string& address) const {
  std::size_t count = 0;
  // Both at once: a service just described is known before it stops being pending, and is
  // counted once.
  std::lock_guard lock(foundServicesMutex_);
  for (const auto& [uuid, description] : foundServices_) count += description->address() == address;
  std::lock_guard pendingLock(helloDevicesMutex_);
  for (const auto& [uuid, description] : helloDevices_) {
    count += description->address() == address && !foundServices_.count(uuid);
  }
  return count;
}

bool SSDPDiscoveryProvider::isSearchingForFilter(const std::string& type) const {
  std::lock_guard lock(filtersMutex_);
  for (const auto& filter : serviceFilters_) {
    if (ssdp_member(filter, "filter") == type) return true;
  }
  return false;
}

std::vector<std::string> SSDPDiscoveryProvider::serviceIdsForFilter(const std::string& type) const {
  std::vector<std::string> ids;
  std::lock_guard lock(filtersMutex_);
  for (const auto& filter : serviceFilters_) {
    if (ssdp_member(filter, "filter") != type) continue;
    if (auto id = string_member(filter, "serviceId")) ids.push_back(*id);
  }
  return ids;
}

void SSDPDiscoveryProvider::notifyDelegateOfNewService(const ServiceDescriptionPtr& description) {
  const auto commandPort = description->commandURL() ? url_port(*description->commandURL()) : std::nullopt;
  std::weak_ptr<SSDPDiscoveryProvider> weak = self();
  for (const auto& id : serviceIdsForFilter(description->type().value_or(""))) {
    auto copy = description->copy();
    copy->setServiceId(id);
    if (id == "DIAL" && commandPort == 8060) {
      // 8060 is a Roku's ECP port: a Roku is reported through its "Roku" service alone.
      log::debug("[ZUT] device not notified via SSDP, because it is a Roku: %s (%s) [%s]",
                 text_or_null(description->address()).c_str(), text_or_null(description->friendlyName()).c_str(),
                 id.c_str());
      continue;
    }
    log::debug("[ZUT] device notified via SSDP: %s (%s) [%s]", text_or_null(description->address()).c_str(),
               text_or_null(description->friendlyName()).c_str(), id.c_str());
    dispatch::dispatch_on_main([weak, copy] {
      auto provider = weak.lock();
      if (!provider) return;
      if (auto delegate = provider->delegate()) delegate->discoveryProviderDidFindService(provider, copy);
    });
  }
}

void SSDPDiscoveryProvider::notifyDelegateOfLostService(const ServiceDescriptionPtr& description) {
  std::weak_ptr<SSDPDiscoveryProvider> weak = self();
  for (const auto& id : serviceIdsForFilter(description->type().value_or(""))) {
    auto copy = description->copy();
    copy->setServiceId(id);
    dispatch::dispatch_on_main([weak, copy] {
      auto provider = weak.lock();
      if (!provider) return;
      if (auto delegate = provider->delegate()) delegate->discoveryProviderDidLoseService(provider, copy);
    });
  }
}

std::map<std::string, ServiceDescriptionPtr> SSDPDiscoveryProvider::foundServices() const {
  std::lock_guard lock(foundServicesMutex_);
  return foundServices_;
}

std::map<std::string, ServiceDescriptionPtr> SSDPDiscoveryProvider::helloDevices() const {
  std::lock_guard lock(helloDevicesMutex_);
  return helloDevices_;
}

}  // namespace pavonar::discovery
