/*
 * Searches the network over SSDP for the target of each filter and keeps track of the services
 * that answer. Starting sends a search at once and then every 5 seconds, and those repeats first
 * purge services that fell silent. An answer either refreshes a service or, within the limits,
 * becomes a pending entry in helloDevices_ while its description is fetched; the reading then
 * moves it to foundServices_. Where both maps are needed, foundServicesMutex_ is taken before
 * helloDevicesMutex_, and filtersMutex_ may be taken inside the former. The delegate gets copies,
 * through the main thread.
 */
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

// A missing member, one of another type and a parent that is no object all give none, so callers
// need no checks of their own.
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

// Must build the same key as an incoming answer does, with the UDN normalised, or the entry of a
// description could not be found again. Changing the address, type or UUID of a stored description
// would break that link.
SSDPDiscoveryProvider::ServiceKey SSDPDiscoveryProvider::keyOf(const ServiceDescription& description) {
  return {description.address().value_or(""), description.type().value_or(""),
          normalised_udn(description.UUID().value_or(""))};
}

std::shared_ptr<SSDPDiscoveryProvider> SSDPDiscoveryProvider::init() {
  // self() works only while a shared_ptr owns the provider, so it is handed out in one from the
  // start.
  return std::shared_ptr<SSDPDiscoveryProvider>(new SSDPDiscoveryProvider());
}

SSDPDiscoveryProvider::SSDPDiscoveryProvider()
    : ssdpHostName_(log::format("%s:%d", kSSDPGroupAddress, kSSDPPort)),
      locationLoadQueue_(dispatch::OperationQueue::make(10)) {}

SSDPDiscoveryProvider::~SSDPDiscoveryProvider() {
  // The sockets are closed here because a provider may be released without stopDiscovery() having
  // run.
  if (searchSocket_) searchSocket_->close();
  if (multicastSocket_) multicastSocket_->close();
  // The last owner may be a description completion on a load-queue thread; timers are
  // invalidated on the main thread.
  std::vector<dispatch::TimerPtr> timers = std::move(delayedBlocks_);
  if (refreshTimer_) timers.push_back(refreshTimer_);
  if (timers.empty()) return;
  // Holds the timers by value and not the provider, which is gone by the time a block posted to
  // the main thread runs.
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
  // Duplicates are kept: a filter added twice is searched for twice and its service reported
  // twice.
  serviceFilters_.push_back(filter);
}

void SSDPDiscoveryProvider::removeDeviceFilter(const nlohmann::ordered_json& filter) {
  const auto id = string_member(filter, "serviceId");
  std::lock_guard lock(filtersMutex_);
  for (auto it = serviceFilters_.begin(); it != serviceFilters_.end(); ++it) {
    // Filters match by serviceId alone, whatever else they hold, and only the first match goes. A
    // filter without an id removes the first stored one that has none either.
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
    // Without this, a service last seen at 100 would be purged by the first repeat after a restart
    // at 200: that runs at 205 and drops whatever was last seen before 190.
    for (auto& [key, known] : foundServices_) known.description->setLastDetection(now);
  }
  {
    std::lock_guard lock(droppedMutex_);
    // Each run may log the first case of a cause again.
    droppedCauses_.clear();
  }
  setIsRunning(true);
  start();
}

void SSDPDiscoveryProvider::start() {
  // The timer doubles as the mark of a started search, which is why stopDiscovery() must reset it.
  if (refreshTimer_) return;
  // The provider owns the timer, so a strong pointer in its block would keep the provider alive
  // for good.
  std::weak_ptr<SSDPDiscoveryProvider> weak = self();
  refreshTimer_ = dispatch::schedule_timer(std::chrono::seconds(5), true, [weak] {
    if (auto provider = weak.lock()) provider->sendSearchRequests(true);
  });
  // The first search purges nothing, as the known services have had no chance to answer yet.
  sendSearchRequests(false);
}

// Found services stay in foundServices_ and are not reported lost. Fetches still loading keep
// their pending entries, and their completions deal with them later.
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
      const auto it = helloDevices_.find(keyOf(*entry));
      // The pointer is compared as well as the key, since another entry may have taken the same
      // key meanwhile; that one must stay.
      if (it != helloDevices_.end() && it->second.description == entry) helloDevices_.erase(it);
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
    // Works on a copy because sending may purge services, and reporting these lost takes
    // filtersMutex_ again on this thread.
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
  // The purge covers services of every target, not just this filter's, so for the filters after
  // the first it usually finds nothing left.
  if (killInactiveDevices) {
    std::lock_guard lock(foundServicesMutex_);
    // At 100 the limit is 85: a service last seen at 84.9 goes, one seen at 85 stays. With a
    // search every 5 seconds that allows for about three unanswered rounds.
    const double limit = clock_() - 15.0;
    for (auto it = foundServices_.begin(); it != foundServices_.end();) {
      // Steps on before the call, since forgetKnown() erases the entry and so ends its iterator.
      const auto known = it++;
      if (known->second.description->lastDetection() < limit) forgetKnown(known);
    }
  }

  // A device repeats ST in its answer, which is how the answer is matched to a filter later. MX
  // lets devices spread their answers over up to 5 seconds.
  const std::string request = net::build_http_request("M-SEARCH", "*",
                                                      {{"HOST", ssdpHostName_},
                                                       {"MAN", "\"ssdp:discover\""},
                                                       {"MX", "5"},
                                                       {"ST", filter},
                                                       {"USER-AGENT", userAgentForToken(userAgentToken)}});

  // Both sockets open with the first request and serve until a stop. Requests go out through this
  // one, on port 0, while the one below listens on the SSDP port, where devices announce that they
  // leave.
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
  // The request goes out three times, at 0, 1 and 2 seconds, because SSDP runs over UDP and a
  // datagram may be lost. Repeated answers do no harm: refresh() catches them.
  for (const double delay : {1.0, 2.0}) {
    std::weak_ptr<SSDPDiscoveryProvider> weak = self();
    performBlockAfterDelay(
        [weak, request] {
          auto provider = weak.lock();
          // By the time the delay is over the provider may be gone or stopped, and a stop leaves
          // no search socket.
          if (provider && provider->searchSocket_) {
            provider->searchSocket_->sendData(request, provider->searchAddress_, provider->searchPort_);
          }
        },
        delay);
  }
}

void SSDPDiscoveryProvider::performBlockAfterDelay(dispatch::Block block, double seconds) {
  // Each search adds two timers per filter, so the ones no longer valid are cleared out here to
  // keep the list short.
  std::erase_if(delayedBlocks_, [](const dispatch::TimerPtr& timer) { return !timer->is_valid(); });
  delayedBlocks_.push_back(dispatch::schedule_timer(
      std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)), false,
      [block = std::move(block)] {
        if (block) block();
      }));
}

std::string SSDPDiscoveryProvider::userAgentForToken(const std::optional<std::string>& token) {
  // The token takes the place of "UPnP/1.1", the default for filters that name none.
  return log::format("%s/%s %s Tellmark/%s", device::system_name().c_str(), device::system_version().c_str(),
                     token ? token->c_str() : "UPnP/1.1", "1.4.2");
}

// "uuid:abc::urn:x" has its last "::" at 8, so the 3 characters from 5 on give "abc". Without a
// "::", as in "uuid:abc", everything after the first five characters is taken. An empty result
// counts as none.
std::optional<std::string> SSDPDiscoveryProvider::uuidFromUSN(const std::string& usn) {
  std::string uuid;
  const auto start = usn.find("uuid:");
  const auto end = usn.rfind("::");
  // The last condition keeps the length below from wrapping round when the "::" stands before the
  // end of "uuid:".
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
  // An announcement names its target in NT, an answer in ST. Search requests of other machines
  // also arrive on the group port and count as neither.
  const bool notify = message->is_request && message->method == "NOTIFY";
  const auto type = message->header(notify ? "NT" : "ST");
  const bool answer = message->status_code == 200 && !(message->is_request && message->method == "M-SEARCH");
  if (!(notify || answer) || !type || !isSearchingForFilter(*type)) return;
  const auto usn = message->header("USN");
  if (!usn || usn->empty()) return;
  const auto uuid = uuidFromUSN(*usn);
  if (!uuid) return;
  // The same device under two targets, or at two addresses, gives separate services.
  const ServiceKey key{address, *type, normalised_udn(*uuid)};

  if (notify) {
    // Only the device itself says it leaves: a byebye from the address where its service was
    // found, for that service. Other announcements are not listened to, and a byebye carried
    // by an answer is none.
    if (message->header("NTS") != "ssdp:byebye") return;
    std::lock_guard lock(foundServicesMutex_);
    if (const auto known = foundServices_.find(key); known != foundServices_.end()) forgetKnown(known);
    return;
  }

  const auto location = message->header("Location");
  if (!location || location->empty()) return;
  // Comes before the limits, so services already known or being fetched stay fresh even when there
  // is no room for new ones.
  if (refresh(key)) return;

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
  std::size_t inFlight = 0;
  {
    // A service just described is known before it stops being pending: it is not in flight.
    std::lock_guard lock(foundServicesMutex_);
    std::lock_guard pendingLock(helloDevicesMutex_);
    // Each comparison adds 0 or 1: entries already in foundServices_ are passed over.
    for (const auto& [pendingKey, entry] : helloDevices_) inFlight += !foundServices_.count(pendingKey);
  }
  // Here and below, entries to give up are only chosen. They go once room is certain on all
  // counts, so an answer that is dropped after all costs no other service its place.
  ServiceDescriptionPtr abandoned;
  if (inFlight >= kMaximumPendingDescriptions) {
    abandoned = pendingEntryToAbandon(address);
    if (!abandoned) {
      noteDropped("answers beyond the descriptions that may be fetched at once", address);
      return;
    }
  }
  ServiceDescriptionPtr displaced;
  // The count includes pending entries, so one about to be abandoned under the same target already
  // frees a place: at the limit, the count less 1 is below it and nothing found is displaced.
  if (servicesOfTarget(*type) - (abandoned && abandoned->type() == *type ? 1 : 0) >= kMaximumServicesPerTarget) {
    displaced = foundServiceToDisplace(address, *type);
    if (!displaced) {
      noteDropped("answers beyond the services kept for a search target", address);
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
  // The description keeps the UUID as it was sent; only the key holds the normalised form.
  description->setUUID(*uuid);
  description->setType(*type);
  description->setAddress(address);
  description->setPort(3001);
  description->setLastDetection(clock_());
  {
    std::lock_guard lock(helloDevicesMutex_);
    // Must be stored before the fetch starts, which looks its description up by this key. The
    // order number records its age for later choices of what to give up.
    helloDevices_[key] = Entry{description, nextOrder_++, {}, true};
  }
  getLocationDataForKey(*location, key);
}

// True means the answer is dealt with, by a known service or a fetch under way, and needs no new
// description.
bool SSDPDiscoveryProvider::refresh(const ServiceKey& key) {
  const auto alias = aliasOf(key);
  ServiceDescriptionPtr known, foundAgain;
  bool pending = false;
  {
    std::lock_guard lock(foundServicesMutex_);
    auto it = foundServices_.find(key);
    // The service's own key goes before the alias, so an alias counts only where the key itself is
    // unknown.
    if (it == foundServices_.end() && alias) it = foundServices_.find(*alias);
    if (it != foundServices_.end()) {
      known = it->second.description;
      known->setLastDetection(clock_());
      // An entry loses its mark when another service of its address and target is lost. Its next
      // answer shows the device is still there, so it is reported found again.
      if (!it->second.reported) {
        it->second.reported = true;
        foundAgain = known;
      }
    } else {
      // Looked up with foundServicesMutex_ still held: an entry enters foundServices_ before it
      // leaves helloDevices_, so it cannot slip between the two lookups.
      std::lock_guard pendingLock(helloDevicesMutex_);
      pending = helloDevices_.count(key) > 0;
    }
  }
  // The service it named is gone: the next description decides anew.
  if (alias && !known) forgetAlias(key);
  if (!known && !pending) return false;
  // A service that is only pending has no known entry and is logged as "(null)".
  log::debug("[ZUT] device not notified via SSDP: %s (%s)", text_or_null(known ? known->address() : Text()).c_str(),
             text_or_null(known ? known->friendlyName() : Text()).c_str());
  if (foundAgain) notifyDelegateOfNewService(foundAgain);
  return true;
}

// The caller must hold foundServicesMutex_ and must not use the iterator afterwards.
void SSDPDiscoveryProvider::forgetKnown(std::map<ServiceKey, Entry>::iterator known) {
  // A copy, because the erase below destroys the original key, which the loop still needs.
  const ServiceKey key = known->first;
  notifyDelegateOfLostService(known->second.description);
  foundServices_.erase(known);
  for (auto& [other, entry] : foundServices_) {
    // The delegate has just heard that a service of this kind is lost at this address. If A and B
    // share address and target and A goes, the next answer from B reports it found.
    if (other.address == key.address && other.type == key.type) entry.reported = false;
  }
}

std::optional<SSDPDiscoveryProvider::ServiceKey> SSDPDiscoveryProvider::aliasOf(const ServiceKey& key) {
  std::lock_guard lock(aliasesMutex_);
  const auto it = aliases_.find(key);
  if (it == aliases_.end()) return std::nullopt;
  const double now = clock_();
  if (it->second.until <= now) {
    aliases_.erase(it);
    return std::nullopt;
  }
  // Each hit starts the time afresh, so an alias lasts as long as its answers keep coming within
  // kAliasMemory of each other.
  it->second.until = now + kAliasMemory;
  return it->second.known;
}

void SSDPDiscoveryProvider::rememberAlias(const ServiceKey& key, const ServiceKey& known) {
  // A longer UDN is not remembered, which bounds the size of an entry; its next answer fetches the
  // description again.
  if (key.udn.size() > kMaximumNameLength) return;
  const double now = clock_();
  std::lock_guard lock(aliasesMutex_);
  // A full table first loses its expired aliases. If that frees nothing, the one that would expire
  // soonest makes room.
  if (aliases_.size() >= kMaximumAliases) {
    std::erase_if(aliases_, [now](const auto& alias) { return alias.second.until <= now; });
  }
  if (aliases_.size() >= kMaximumAliases) {
    aliases_.erase(std::min_element(aliases_.begin(), aliases_.end(), [](const auto& a, const auto& b) {
      return a.second.until < b.second.until;
    }));
  }
  aliases_[key] = Alias{known, now + kAliasMemory};
}

void SSDPDiscoveryProvider::forgetAlias(const ServiceKey& key) {
  std::lock_guard lock(aliasesMutex_);
  aliases_.erase(key);
}

bool SSDPDiscoveryProvider::firstOfCause(const std::string& cause) {
  std::lock_guard lock(droppedMutex_);
  // insert() reports true only for a cause not yet in the set, so looking and marking are one step
  // under the lock.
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

// Takes helloDevicesMutex_ itself, so callers must not hold it.
std::size_t SSDPDiscoveryProvider::pendingAtAddress(const std::string& address) const {
  std::lock_guard lock(helloDevicesMutex_);
  return static_cast<std::size_t>(std::count_if(helloDevices_.begin(), helloDevices_.end(),
                                                [&](const auto& entry) { return entry.first.address == address; }));
}

namespace {

// An address's fair share is one entry for each search target: the first of each is what a
// device answers with, and is never given up. Of the entries beyond that share (of `type`
// only, when one is given), one of the address and target holding the most: its newest
// (`newest`), or else the first found after its first. Ties between such groups go to the
// entry that came first, never to an address by its text. None when no address holds more
// than one of a target.
template <class Entries>
ServiceDescriptionPtr entry_beyond_fair_share(const Entries& entries, const std::string* type, bool newest) {
  // The groups point into the caller's map, which must not change until this returns.
  std::map<std::pair<std::string, std::string>, std::vector<const typename Entries::mapped_type*>> groups;
  for (const auto& [key, entry] : entries) {
    if (type && key.type != *type) continue;
    groups[{key.address, key.type}].push_back(&entry);
  }
  std::size_t most = 1;
  const typename Entries::mapped_type* chosen = nullptr;
  for (auto& [where, group] : groups) {
    // A group of one is an address's fair share and is passed over, as is a group smaller than the
    // largest so far.
    if (group.size() < most || group.size() < 2) continue;
    std::sort(group.begin(), group.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
    const auto* candidate = newest ? group.back() : group[1];
    // Say two groups of three hold orders 1, 4, 6 and 2, 3, 5. The newest are 6 and 5, so 5 is
    // chosen; the first ones after the first are 4 and 3, so 3 is. A larger group wins whatever
    // its orders.
    if (group.size() > most || !chosen || candidate->order < chosen->order) chosen = candidate;
    most = group.size();
  }
  return chosen ? chosen->description : nullptr;
}

}  // namespace

ServiceDescriptionPtr SSDPDiscoveryProvider::pendingEntryToAbandon(const std::string& address) const {
  // Only an address with nothing pending may push out another's fetch. This comes before the lock
  // because pendingAtAddress() takes the same mutex.
  if (pendingAtAddress(address) > 0) return nullptr;
  std::lock_guard lock(helloDevicesMutex_);
  // An abandoned fetch goes on loading until its completion takes it out of the set, so this
  // bounds the loads running beyond the pending ones.
  if (abandoned_.size() >= kMaximumAbandonedFetches) return nullptr;
  // An entry whose completion is already queued is about to end by itself.
  std::map<ServiceKey, Entry> inFlight;
  for (const auto& [key, entry] : helloDevices_) {
    if (!queuedCompletions_.count(entry.description)) inFlight.emplace(key, entry);
  }
  return entry_beyond_fair_share(inFlight, nullptr, true);
}

// Gives none when the address already has a service of this target, found or pending: only its
// first may take another's place.
ServiceDescriptionPtr SSDPDiscoveryProvider::foundServiceToDisplace(const std::string& address,
                                                                    const std::string& type) const {
  {
    std::lock_guard lock(foundServicesMutex_);
    for (const auto& [key, entry] : foundServices_)
      if (key.address == address && key.type == type) return nullptr;
    std::lock_guard pendingLock(helloDevicesMutex_);
    for (const auto& [key, entry] : helloDevices_)
      if (key.address == address && key.type == type) return nullptr;
  }
  std::lock_guard lock(foundServicesMutex_);
  // Of the address holding the most services of this target, the second oldest is chosen, so the
  // oldest stays.
  return entry_beyond_fair_share(foundServices_, &type, false);
}

// Moves the entry from helloDevices_ to abandoned_, where the completion of its load finds it and
// ends without reading the description.
void SSDPDiscoveryProvider::abandon(const ServiceDescriptionPtr& entry) {
  std::lock_guard lock(helloDevicesMutex_);
  const auto it = helloDevices_.find(keyOf(*entry));
  // Its completion may have been queued meanwhile; then it ends by itself.
  if (it == helloDevices_.end() || it->second.description != entry || queuedCompletions_.count(entry)) return;
  helloDevices_.erase(it);
  abandoned_.insert(entry);
}

void SSDPDiscoveryProvider::displace(const ServiceDescriptionPtr& service) {
  std::lock_guard lock(foundServicesMutex_);
  const auto it = foundServices_.find(keyOf(*service));
  // The lock was free between choice and removal, so the service may have been lost or replaced
  // since; then there is nothing to do.
  if (it == foundServices_.end() || it->second.description != service) return;
  // Not reported lost: its address keeps its first service of its target, so its device
  // keeps the service of that kind.
  foundServices_.erase(it);
}

std::size_t SSDPDiscoveryProvider::abandonedFetches() const {
  std::lock_guard lock(helloDevicesMutex_);
  return abandoned_.size();
}

// The match runs with both mutexes held at times, so it must look only at the key and take
// neither.
std::size_t SSDPDiscoveryProvider::servicesMatching(const std::function<bool(const ServiceKey&)>& match) const {
  std::size_t count = 0;
  // Both at once: a service just described is known before it stops being pending, and is
  // counted once.
  std::lock_guard lock(foundServicesMutex_);
  for (const auto& [key, entry] : foundServices_) count += match(key);
  std::lock_guard pendingLock(helloDevicesMutex_);
  for (const auto& [key, entry] : helloDevices_) count += match(key) && !foundServices_.count(key);
  return count;
}

std::size_t SSDPDiscoveryProvider::servicesAtAddress(const std::string& address) const {
  return servicesMatching([&](const ServiceKey& key) { return key.address == address; });
}

std::size_t SSDPDiscoveryProvider::servicesOfTarget(const std::string& type) const {
  return servicesMatching([&](const ServiceKey& key) { return key.type == type; });
}

bool SSDPDiscoveryProvider::isSearchingForFilter(const std::string& type) const {
  std::lock_guard lock(filtersMutex_);
  for (const auto& filter : serviceFilters_) {
    // A filter without a target compares unequal to any text, so it lets no answer through.
    if (ssdp_member(filter, "filter") == type) return true;
  }
  return false;
}

// Several filters may share one target. Each id found gives a report of its own, and filters
// without an id give none.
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
  // Without a command URL or a port in it this is empty, which never equals 8060.
  const auto commandPort = description->commandURL() ? url_port(*description->commandURL()) : std::nullopt;
  std::weak_ptr<SSDPDiscoveryProvider> weak = self();
  for (const auto& id : serviceIdsForFilter(description->type().value_or(""))) {
    // Each report has its own copy, since the ids differ and the stored description may change
    // while the block waits.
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
      // Provider and delegate are looked up when the block runs, so a report still waiting is
      // dropped if either is gone by then.
      auto provider = weak.lock();
      if (!provider) return;
      if (auto delegate = provider->delegate()) delegate->discoveryProviderDidFindService(provider, copy);
    });
  }
}

// Runs with foundServicesMutex_ held by the callers of forgetKnown(), so nothing called directly
// here may take that mutex.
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

// The map is a copy but the descriptions are shared, so later refreshes show through in it.
std::map<SSDPDiscoveryProvider::ServiceKey, ServiceDescriptionPtr> SSDPDiscoveryProvider::foundServices() const {
  std::map<ServiceKey, ServiceDescriptionPtr> copy;
  std::lock_guard lock(foundServicesMutex_);
  for (const auto& [key, entry] : foundServices_) copy.emplace(key, entry.description);
  return copy;
}

// A service just described can appear here and in foundServices() for a moment, as it becomes
// known before it stops being pending.
std::map<SSDPDiscoveryProvider::ServiceKey, ServiceDescriptionPtr> SSDPDiscoveryProvider::helloDevices() const {
  std::map<ServiceKey, ServiceDescriptionPtr> copy;
  std::lock_guard lock(helloDevicesMutex_);
  for (const auto& [key, entry] : helloDevices_) copy.emplace(key, entry.description);
  return copy;
}

}  // namespace pavonar::discovery
