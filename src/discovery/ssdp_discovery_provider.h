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
//
// Start, stop, the search timer and answer handling run on the main thread; description
// completions run on the load queue, up to 10 at once. Every delegate call is made on the
// main queue.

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
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/foundation/url_loading.h"

namespace pavonar::discovery {

inline constexpr const char* kSSDPGroupAddress = "239.255.255.250";
inline constexpr int kSSDPPort = 1900;

class SSDPDiscoveryProvider : public DiscoveryProvider, public SocketListenerDelegate {
 public:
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

  // Answers to the searches (on the main queue).
  void socketDidReceiveDataFromAddress(const SSDPSocketListenerPtr& socket, const std::string& data,
                                       const std::string& address) override;

  bool isSearchingForFilter(const std::string& type) const;
  std::vector<std::string> serviceIdsForFilter(const std::string& type) const;
  void notifyDelegateOfNewService(const ServiceDescriptionPtr& description);
  void notifyDelegateOfLostService(const ServiceDescriptionPtr& description);

  // The description fetch and its reading. The fetch goes only to `address` (see
  // `socketDidReceiveDataFromAddress`), its redirects too.
  void getLocationDataForKeyAndType(const std::string& location, const std::string& uuid, const std::string& type);
  // `pending` is the entry the fetch was made for: a completion reads into it only while it
  // is still the uuid's entry, so a fetch given up for another answer cannot fill a later one.
  void handleLocationResponse(const std::string& uuid, const std::string& type, const ServiceDescriptionPtr& pending,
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
  std::map<std::string, ServiceDescriptionPtr> foundServices() const;
  std::map<std::string, ServiceDescriptionPtr> helloDevices() const;
  SSDPSocketListenerPtr searchSocket() const { return searchSocket_; }
  // Fetches given up for another sender's answer whose connection has not ended yet.
  std::size_t abandonedFetches() const;

  // Bounds against a flood of answers: descriptions being fetched at once, in all and per
  // address, services (known or being fetched) at one address and in all. Answers beyond
  // them are ignored until a fetch ends or a service is forgotten, with one log line per
  // cause and run. The shared bounds are shared fairly: at either one, an answer from an
  // address that has nothing there takes the place of an entry beyond an address's fair share
  // (one per search target: a device answers each once), the oldest of the address and target
  // holding the most, so that a few senders cannot keep a new device out, and a device found
  // first is never put out by one that comes later. Without such an entry the answer is ignored.
  // A fetch given up this way runs on to its deadline unread; at most
  // kMaximumAbandonedFetches of them at once keep the open connections bounded.
  static constexpr std::size_t kMaximumPendingDescriptions = 64;
  static constexpr std::size_t kMaximumPendingPerAddress = 4;
  static constexpr std::size_t kMaximumAbandonedFetches = 64;
  static constexpr std::size_t kMaximumServicesPerAddress = 8;
  static constexpr std::size_t kMaximumServices = 256;
  // Descriptions larger than this are refused; a device's own is a few KiB.
  static constexpr std::size_t kMaximumDescriptionSize = std::size_t{64} << 10;
  // A description must be complete within this many seconds, however steadily it trickles in.
  static constexpr double kDescriptionDeadline = 4.0;
  // Names taken from a description are cut to this many bytes (at a character boundary).
  static constexpr std::size_t kMaximumNameLength = 256;
  // A service whose description does not confirm it (see `descriptionConfirms`) is not asked
  // for again from its address for this many seconds: its device answers it at every search.
  // At most kMaximumRefusals are remembered (the first to expire gives way), and only USNs
  // whose UUID is at most kMaximumNameLength bytes long.
  static constexpr double kRefusalMemory = 60.0;
  static constexpr std::size_t kMaximumRefusals = 1024;

 private:
  SSDPDiscoveryProvider();
  std::shared_ptr<SSDPDiscoveryProvider> self();
  void performBlockAfterDelay(dispatch::Block block, double seconds);
  std::size_t servicesAtAddress(const std::string& address) const;
  std::size_t pendingAtAddress(const std::string& address) const;
  // The pending entry to give up for an answer from `address`, or none (see the bounds).
  ServiceDescriptionPtr pendingEntryToAbandon(const std::string& address) const;
  // The found service to drop for an answer from `address`, or none (see the bounds).
  ServiceDescriptionPtr foundServiceToDisplace(const std::string& address) const;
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
  // Whether `uuid` from `address` was refused less than kRefusalMemory seconds ago.
  bool isRefused(const std::string& address, const std::string& uuid);
  void rememberRefusal(const std::string& address, const std::string& uuid);
  // Whether a description read for `uuid` at `address` is its own: a device that already has
  // another service of this type known under the same device UDN confirms only that one,
  // unless it names `uuid` as one of its UDNs. Called with foundServicesMutex_ held.
  bool descriptionConfirms(const std::string& uuid, const std::string& type, const std::string& address,
                           const nlohmann::ordered_json& root) const;

  std::string ssdpHostName_;
  mutable std::mutex foundServicesMutex_;
  std::map<std::string, ServiceDescriptionPtr> foundServices_;
  // The root device UDN of each found service's description (under foundServicesMutex_).
  std::map<std::string, std::string> rootUDNs_;
  std::mutex droppedMutex_;
  std::set<std::string> droppedCauses_;
  std::mutex refusalsMutex_;
  // (address, UUID) -> until when its refusal holds.
  std::map<std::pair<std::string, std::string>, double> refusals_;
  mutable std::mutex helloDevicesMutex_;
  std::map<std::string, ServiceDescriptionPtr> helloDevices_;
  // Entries whose completion waits on the load queue or runs; a stop that cancels them
  // forgets them.
  std::set<ServiceDescriptionPtr> queuedCompletions_;
  // Entries given up whose fetch has not ended (under helloDevicesMutex_).
  std::set<ServiceDescriptionPtr> abandoned_;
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
