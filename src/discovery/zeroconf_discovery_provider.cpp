/*
 * Browses the local network for the service types named in the stored filters, resolves what turns
 * up and hands each result to the delegate as a ServiceDescription. While discovery runs, a
 * repeating timer starts the browses; a found service waits in resolvingDevices_ until its address
 * arrives, then its description goes into discoveredDevices_, which removals are checked against.
 * Both maps are keyed by service name, and a name present in either is not resolved again. The
 * helpers at the top read the filter JSON, and two free functions decode the raw TXT record and
 * socket address bytes.
 */
#include "discovery/zeroconf_discovery_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "discovery/tellmark_util.h"

namespace pavonar::discovery {
namespace {

using namespace std::chrono_literals;

constexpr auto kRefreshInterval = 10s;
constexpr double kResolveTimeout = 5.0;
constexpr std::size_t kDeviceIdLength = 14;

// The type a filter browses for, or none.
std::optional<std::string> zeroconf_type(const nlohmann::ordered_json& filter) {
  if (!filter.is_object()) return std::nullopt;
  auto zeroconf = filter.find("zeroconf");
  if (zeroconf == filter.end() || !zeroconf->is_object()) return std::nullopt;
  auto type = zeroconf->find("filter");
  if (type == zeroconf->end() || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

// Gives none when the filter has no string "serviceId", so callers need not check the JSON's shape
// first.
std::optional<std::string> service_id(const nlohmann::ordered_json& filter) {
  if (!filter.is_object()) return std::nullopt;
  auto id = filter.find("serviceId");
  if (id == filter.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The first `count` characters of UTF-8 text when that many readable ones (no control
// characters) are there.
std::optional<std::string> leading_characters(std::string_view text, std::size_t count) {
  // The whole text is checked first, because the loop below trusts each lead byte to tell how many
  // bytes its character has.
  if (!is_valid_utf8(text)) return std::nullopt;
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count; ++taken) {
    if (end >= text.size()) return std::nullopt;
    auto lead = static_cast<unsigned char>(text[end]);
    if (lead < 0x20 || lead == 0x7f) return std::nullopt;
    // The lead byte gives the step: 'A' (0x41) advances 1 byte, while 'é' (0xc3 0xa9) advances 2,
    // so the cut never falls inside a character.
    end += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

// The first entry containing the key decides, even when too little text follows it. For the length
// byte 26 and "deviceid=AA:BB:CC:DD:EE:FF", the result is the first 14 characters after the key,
// "AA:BB:CC:DD:EE".
std::optional<std::string> device_id_from_txt_record(const foundation::Data& txt) {
  static constexpr std::string_view kKey = "deviceid=";
  std::string_view bytes(reinterpret_cast<const char*>(txt.data()), txt.size());
  // Each string of the record follows its length byte; a length past the end is cut short.
  for (std::size_t at = 0; at < bytes.size();) {
    // Without the unsigned cast, a length byte of 128 or more could turn negative where char is
    // signed and become a huge size.
    std::size_t length = static_cast<unsigned char>(bytes[at]);
    // at + 1 is at most bytes.size(), which substr accepts and answers with an empty view, so a
    // length byte at the very end does not throw.
    std::string_view entry = bytes.substr(at + 1, length);
    at += 1 + length;
    auto key = entry.find(kKey);
    if (key == std::string_view::npos) continue;
    return leading_characters(entry.substr(key + kKey.size()), kDeviceIdLength);
  }
  return std::nullopt;
}

std::pair<std::string, uint16_t> address_and_port(const foundation::Data& socket_address) {
  sa_family_t family = AF_UNSPEC;
  // The family is copied out rather than read through a cast pointer, since the bytes need not be
  // aligned for a sockaddr.
  if (socket_address.size() >= sizeof(sockaddr)) std::memcpy(&family, socket_address.data(), sizeof family);
  if (family == AF_INET && socket_address.size() >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, socket_address.data(), sizeof in);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    // The port is stored in network byte order: the bytes 0x1b 0x58 become 7000.
    return {text, ntohs(in.sin_port)};
  }
  // An IPv6 address structure is larger than the generic sockaddr, so passing the first size check
  // is not enough here.
  if (family == AF_INET6 && socket_address.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, socket_address.data(), sizeof in6);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return {text, ntohs(in6.sin6_port)};
  }
  return {"0.0.0.0", 7000};
}

std::shared_ptr<ZeroConfDiscoveryProvider> ZeroConfDiscoveryProvider::make() {
  // The constructor is protected and out of reach of make_shared; the local subclass has a public
  // one. The object must be owned by a shared_ptr, because self() relies on shared_from_this().
  struct Made : ZeroConfDiscoveryProvider {};
  return std::make_shared<Made>();
}

ZeroConfDiscoveryProvider::~ZeroConfDiscoveryProvider() {
  // A timer can keep itself alive through its pending wait, as the asio one does, so dropping the
  // pointer alone would not end its ticking.
  if (refreshTimer_) refreshTimer_->invalidate();
  for (auto& [name, service] : resolvingDevices_) service->stop();
}

void ZeroConfDiscoveryProvider::addDeviceFilter(const nlohmann::ordered_json& filter) {
  // A filter added while discovery runs takes effect at the next timer pass. Duplicates are kept.
  serviceFilters_.push_back(filter);
}

// Filters are matched by "serviceId" alone, not by their whole JSON, and only the first match is
// removed.
void ZeroConfDiscoveryProvider::removeDeviceFilter(const nlohmann::ordered_json& filter) {
  auto id = service_id(filter);
  for (auto it = serviceFilters_.begin(); it != serviceFilters_.end(); ++it) {
    if (service_id(*it) == id) {
      serviceFilters_.erase(it);
      return;
    }
  }
}

void ZeroConfDiscoveryProvider::startDiscovery() {
  if (isRunning()) return;
  if (!netServiceBrowser_) {
    netServiceBrowser_ = net::NetServiceBrowser::make();
    netServiceBrowser_->setDelegate(self());
  }
  if (refreshTimer_) refreshTimer_->invalidate();
  resolvingDevices_.clear();
  discoveredDevices_.clear();
  setIsRunning(true);
  // The provider holds the timer and the timer holds the block, so a strong pointer here would
  // form a cycle and the destructor would not run while the timer is valid.
  std::weak_ptr<ZeroConfDiscoveryProvider> weak = self();
  refreshTimer_ = dispatch::schedule_timer(kRefreshInterval, true, [weak] {
    if (auto provider = weak.lock()) provider->searchForServices();
  });
  // Runs the block at once, so the first browse does not wait a full interval.
  refreshTimer_->fire();
}

void ZeroConfDiscoveryProvider::stopDiscovery() {
  if (!isRunning()) return;
  if (netServiceBrowser_) netServiceBrowser_->stop();
  if (refreshTimer_) refreshTimer_->invalidate();
  refreshTimer_.reset();
  setIsRunning(false);
  // A resolution still under way would otherwise report a service after the stop.
  for (auto& [name, service] : resolvingDevices_) {
    service->setDelegate({});
    service->stop();
  }
  resolvingDevices_.clear();
  discoveredDevices_.clear();
}

void ZeroConfDiscoveryProvider::searchForServices() {
  if (!netServiceBrowser_) return;
  for (const auto& filter : serviceFilters_)
    if (auto type = zeroconf_type(filter)) netServiceBrowser_->searchForServicesOfType(*type, "local.");
}

void ZeroConfDiscoveryProvider::netServiceBrowserDidFindServiceMoreComing(net::NetServiceBrowser& browser,
                                                                          const net::NetServicePtr& service,
                                                                          bool moreComing) {
  const std::string& name = service->name();
  // Each timer pass can report the same services again; this check keeps them from being resolved
  // and announced twice.
  if (resolvingDevices_.count(name) || discoveredDevices_.count(name)) return;
  // The delegate is set before resolving starts, so no result can arrive without a receiver.
  service->setDelegate(self());
  service->resolveWithTimeout(kResolveTimeout);
  resolvingDevices_[name] = service;
  // The next timer pass browses again.
  if (!moreComing) browser.stop();
}

void ZeroConfDiscoveryProvider::netServiceBrowserDidRemoveServiceMoreComing(net::NetServiceBrowser& browser,
                                                                            const net::NetServicePtr& service,
                                                                            bool moreComing) {
  // Only services already reported to the delegate are reported lost; one that is still resolving
  // passes silently.
  auto found = discoveredDevices_.find(service->name());
  if (found == discoveredDevices_.end()) return;
  // Erasing destroys the map's own pointer, so a copy is kept for the delegate.
  ServiceDescriptionPtr description = found->second;
  discoveredDevices_.erase(found);
  if (auto delegate = this->delegate()) delegate->discoveryProviderDidLoseService(shared_from_this(), description);
  if (!moreComing) browser.stop();
}

void ZeroConfDiscoveryProvider::netServiceDidResolveAddress(const net::NetServicePtr& service) {
  service->setDelegate({});
  resolvingDevices_.erase(service->name());
  // With no address the name is now in neither map, so a later browse can try the service again.
  if (service->addresses().empty()) return;

  auto [address, port] = address_and_port(service->addresses().front());
  std::optional<std::string> uuid;
  if (service->TXTRecordData()) uuid = device_id_from_txt_record(*service->TXTRecordData());
  if (!uuid) uuid = service->name();

  auto description = ServiceDescription::descriptionWithAddress(address, service->name());
  description->setFriendlyName(service->name());
  description->setServiceId(serviceIdFromFilter(service->type()));
  description->setPort(port);
  description->setUUID(uuid);
  // An IPv6 address goes in brackets, or the URL would not parse.
  bool ipv6 = address.find(':') != std::string::npos;
  description->setCommandURL("http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/");

  // Recorded before the delegate is told, and the same object is handed out again when the service
  // is lost.
  discoveredDevices_[service->name()] = description;
  if (auto delegate = this->delegate()) delegate->discoveryProviderDidFindService(shared_from_this(), description);
}

void ZeroConfDiscoveryProvider::netServiceDidNotResolve(const net::NetServicePtr& service,
                                                        const foundation::ErrorPtr& /*error*/) {
  // Forgetting the name is what allows a later browse to retry it.
  resolvingDevices_.erase(service->name());
}

void ZeroConfDiscoveryProvider::netServiceDidUpdateTXTRecordData(const net::NetServicePtr& /*service*/,
                                                                 const foundation::DataPtr& /*data*/) {}

std::optional<std::string> ZeroConfDiscoveryProvider::serviceIdFromFilter(const std::string& type) const {
  if (type.empty()) return std::nullopt;
  for (const auto& filter : serviceFilters_) {
    auto filter_type = zeroconf_type(filter);
    // The match is by substring, so the filter "_http._tcp" also fits the type "_http._tcp.". The
    // first fitting filter settles the answer, even if it carries no "serviceId".
    if (filter_type && type.find(*filter_type) != std::string::npos) return service_id(filter);
  }
  return std::nullopt;
}

}  // namespace pavonar::discovery
