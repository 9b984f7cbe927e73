#pragma once
// Finds services on the local network with SSDP: for every registered search target it
// multicasts M-SEARCH requests every 5 seconds (each sent three times, a second apart),
// accepts the answers to its own searches, fetches each new service's UPnP device
// description, and reports a service found once its description is complete and lost when
// it has not answered for more than 15 seconds. Announcements are not listened to.
//
// Anyone on the network can answer, so an answer is trusted no further than its sender: its
// description is fetched only from the sender's own IPv4 address (the Location's host must
// be that address as a number; redirects stay there), within a few seconds and a small size.
// A service is keyed by the address that answered, the search target and its device's UDN,
// so that nothing said from one address or under one target changes another's service, and
// a device's own byebye counts only from the address where its service was found.
//
// Start, stop, the search timer and answer handling run on the main thread; description
// completions run on the load queue, up to 10 at once. Every delegate call is made on the
// main queue.

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/discovery_provider.h"
#include "discovery/service_description.h"
#include "discovery/ssdp_socket_listener.h"
#include "discovery/udn.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/foundation/url_loading.h"

namespace pavonar::discovery {

inline constexpr const char* kSSDPGroupAddress = "239.255.255.250";
inline constexpr int kSSDPPort = 1900;

class SSDPDiscoveryProvider : public DiscoveryProvider, public SocketListenerDelegate {
 public:
  // A service as the provider keeps it: the address that answered, the search target it
  // answered and the UDN of its USN without "uuid:" in front (`normalised_udn`).
  struct ServiceKey {
    std::string address, type, udn;
    auto operator<=>(const ServiceKey&) const = default;
  };
  static ServiceKey keyOf(const ServiceDescription& description);

  static std::shared_ptr<SSDPDiscoveryProvider> init();
  ~SSDPDiscoveryProvider() override;

  void addDeviceFilter(const nlohmann::ordered_json& filter) override;
  // Removes the first filter with the same "serviceId".
  void removeDeviceFilter(const nlohmann::ordered_json& filter) override;
  void startDiscovery() override;
  void stopDiscovery() override;

  // Creates the search timer and runs the first pass, when there is no timer yet.
  void start();
  // One pass over the filters; `killInactiveDevices` first reports lost every service not
  // heard from for more than 15 seconds.
  void sendSearchRequests(bool killInactiveDevices = true);
  void sendRequestForFilter(const std::string& filter, const std::optional<std::string>& userAgentToken,
                            bool killInactiveDevices);
  static std::string userAgentForToken(const std::optional<std::string>& token);

  // Answers to the searches, and byebyes (on the main queue).
  void socketDidReceiveDataFromAddress(const SSDPSocketListenerPtr& socket, const std::string& data,
                                       const std::string& address) override;

  bool isSearchingForFilter(const std::string& type) const;
  std::vector<std::string> serviceIdsForFilter(const std::string& type) const;
  void notifyDelegateOfNewService(const ServiceDescriptionPtr& description);
  void notifyDelegateOfLostService(const ServiceDescriptionPtr& description);

  // The description fetch and its reading. The fetch goes only to `address` (see
  // `socketDidReceiveDataFromAddress`), its redirects too.
  void getLocationDataForKey(const std::string& location, const ServiceKey& key);
  // `pending` is the entry the fetch was made for: a completion reads into it only while it
  // is still the key's entry, so a fetch given up for another answer cannot fill a later one.
  void handleLocationResponse(const ServiceKey& key, const ServiceDescriptionPtr& pending,
                              const foundation::HTTPURLResponsePtr& response, const foundation::DataPtr& data);
  // The "root" "device" element of a description document, or none.
  static const nlohmann::ordered_json* rootDevice(const nlohmann::ordered_json& document);
  // Fills the description from its chosen device element and the response, then names it.
  static void describe(ServiceDescription& description, const nlohmann::ordered_json& device, std::string body,
                       const foundation::HTTPURLResponsePtr& response);
  const nlohmann::ordered_json* deviceContainingServicesWithFilter(const nlohmann::ordered_json* device,
                                                                   const std::string& type) const;
  std::optional<nlohmann::ordered_json> requiredServicesForFilter(const std::string& type) const;
  static const nlohmann::ordered_json* deviceContainingRequiredServices(const nlohmann::ordered_json* device,
                                                                       const nlohmann::ordered_json* required);
  static std::optional<std::vector<std::string>> discoveredServicesInDevice(const nlohmann::ordered_json& device);
  static bool allRequiredServicesAreInDiscoveredServices(const nlohmann::ordered_json* required,
                                                         const std::optional<std::vector<std::string>>& discovered);
  static nlohmann::ordered_json serviceListForDevice(const nlohmann::ordered_json& device);

  // The UUID of a USN: the text between "uuid:" and the last "::", else the USN less its
  // first five characters; none when that leaves nothing.
  static std::optional<std::string> uuidFromUSN(const std::string& usn);

  const std::string& ssdpHostName() const { return ssdpHostName_; }
  // For tests: the clock that stamps and purges services (seconds since 1970), and where the
  // searches are sent instead of the SSDP group.
  void setClockForTesting(std::function<double()> clock) { clock_ = std::move(clock); }
  void setSearchDestinationForTesting(std::string address, int port) {
    searchAddress_ = std::move(address);
    searchPort_ = port;
  }
  // Copies, for inspection.
  std::map<ServiceKey, ServiceDescriptionPtr> foundServices() const;
  std::map<ServiceKey, ServiceDescriptionPtr> helloDevices() const;
  SSDPSocketListenerPtr searchSocket() const { return searchSocket_; }
  // Fetches given up for another sender's answer whose connection has not ended yet.
  std::size_t abandonedFetches() const;

  // Bounds against a flood of answers: descriptions being fetched at once, in all and per
  // address, services (known or being fetched) at one address and per search target. Answers
  // beyond them are ignored until a fetch ends or a service is forgotten, with one log line
  // per cause and run. The shared bounds are shared fairly: at either one, an answer from an
  // address that has nothing there (of its target, for the services) takes the place of an
  // entry beyond an address's fair share, the first entry of each of its targets (a device
  // answers each target once), from the address and target holding the most: the newest of
  // its fetches, or the first found of its services beyond that share. So a few senders
  // cannot keep a new device out, and a device found first is never put out by one that
  // comes later. Without such an entry the answer is ignored. A fetch given up this way runs
  // on to its deadline unread; at most kMaximumAbandonedFetches of them at once keep the
  // open connections bounded.
  static constexpr std::size_t kMaximumPendingDescriptions = 64;
  static constexpr std::size_t kMaximumPendingPerAddress = 4;
  static constexpr std::size_t kMaximumAbandonedFetches = 64;
  static constexpr std::size_t kMaximumServicesPerAddress = 8;
  // Per search target, so that a network of many TVs answering DIAL leaves room for Rokus.
  static constexpr std::size_t kMaximumServicesPerTarget = 256;
  // Descriptions larger than this are refused; a device's own is a few KiB.
  static constexpr std::size_t kMaximumDescriptionSize = std::size_t{64} << 10;
  // A description must be complete within this many seconds, however steadily it trickles in.
  static constexpr double kDescriptionDeadline = 4.0;
  // Names taken from a description are cut to this many bytes (at a character boundary).
  static constexpr std::size_t kMaximumNameLength = 256;
  // An answer whose description shows a device already known at its address under its
  // target, under another USN, is another name of that service: it adds nothing and refreshes
  // that service. Such a name is remembered for this many seconds after its last answer, so
  // that its description is not fetched at every search; at most kMaximumAliases are kept
  // (the first to expire gives way), and only for UDNs of at most kMaximumNameLength bytes.
  static constexpr double kAliasMemory = 60.0;
  static constexpr std::size_t kMaximumAliases = 1024;

 private:
  // A known or pending service.
  struct Entry {
    ServiceDescriptionPtr description;
    // When it was taken (pending) or found (known): the lower, the older.
    std::uint64_t order = 0;
    // Known: the UDN of its description's root device, normalised.
    std::string rootUDN;
    // Known: whether its found report stands. A loss of another service of its address and
    // target withdraws it (its device may have held that one), and its next answer reports it
    // found again.
    bool reported = true;
  };
  struct Alias {
    ServiceKey known;
    double until = 0;
  };

  SSDPDiscoveryProvider();
  std::shared_ptr<SSDPDiscoveryProvider> self();
  void performBlockAfterDelay(dispatch::Block block, double seconds);
  // Refreshes the known service of the key, or the one it is another name of; whether the
  // answer is handled so (also when the key is only pending).
  bool refresh(const ServiceKey& key);
  // Reports the known service lost and forgets it; its address's other services of its
  // target are reported found again at their next answer. With foundServicesMutex_ held.
  void forgetKnown(std::map<ServiceKey, Entry>::iterator known);
  // Services known or being fetched whose key matches, each counted once.
  std::size_t servicesMatching(const std::function<bool(const ServiceKey&)>& match) const;
  std::size_t servicesAtAddress(const std::string& address) const;
  std::size_t servicesOfTarget(const std::string& type) const;
  std::size_t pendingAtAddress(const std::string& address) const;
  // The pending entry to give up for an answer from `address`, or none (see the bounds).
  ServiceDescriptionPtr pendingEntryToAbandon(const std::string& address) const;
  // The found service to drop for an answer of `type` from `address`, or none (see the bounds).
  ServiceDescriptionPtr foundServiceToDisplace(const std::string& address, const std::string& type) const;
  // Takes the entry out of the pending set; its fetch's completion will be ignored.
  void abandon(const ServiceDescriptionPtr& entry);
  // Forgets a service beyond its address's fair share (see the bounds), without a report.
  void displace(const ServiceDescriptionPtr& service);
  // Logs the first drop of each cause since the last start; later ones of that cause are silent.
  void noteDropped(const std::string& cause, const std::string& example);
  // Logs the first entry of each kind given up to make room (see the bounds), likewise.
  void noteDisplaced(const std::string& what, const std::string& example);
  // Whether `cause` has had no line since the last start (and now has one).
  bool firstOfCause(const std::string& cause);
  // The known service `key` is another name of, while that name is remembered; each call
  // keeps it for kAliasMemory seconds more.
  std::optional<ServiceKey> aliasOf(const ServiceKey& key);
  void rememberAlias(const ServiceKey& key, const ServiceKey& known);
  void forgetAlias(const ServiceKey& key);

  std::string ssdpHostName_;
  mutable std::mutex foundServicesMutex_;
  std::map<ServiceKey, Entry> foundServices_;
  std::mutex droppedMutex_;
  std::set<std::string> droppedCauses_;
  std::mutex aliasesMutex_;
  std::map<ServiceKey, Alias> aliases_;
  mutable std::mutex helloDevicesMutex_;
  std::map<ServiceKey, Entry> helloDevices_;
  // Entries whose completion waits on the load queue or runs; a stop that cancels them
  // forgets them.
  std::set<ServiceDescriptionPtr> queuedCompletions_;
  // Entries given up whose fetch has not ended (under helloDevicesMutex_).
  std::set<ServiceDescriptionPtr> abandoned_;
  std::atomic<std::uint64_t> nextOrder_{1};
  mutable std::mutex filtersMutex_;
  std::vector<nlohmann::ordered_json> serviceFilters_;
  std::shared_ptr<dispatch::OperationQueue> locationLoadQueue_;
  SSDPSocketListenerPtr searchSocket_;
  SSDPSocketListenerPtr multicastSocket_;
  dispatch::TimerPtr refreshTimer_;
  std::vector<dispatch::TimerPtr> delayedBlocks_;
  std::function<double()> clock_ = now_since_1970;
  std::string searchAddress_ = kSSDPGroupAddress;
  int searchPort_ = kSSDPPort;
};

}  // namespace pavonar::discovery
