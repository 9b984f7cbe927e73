#pragma once
// A discovery provider that finds services by Bonjour (DNS service discovery in "local.")
// instead of SSDP. A filter is a service class's discovery parameters with "serviceId" and
// "zeroconf": {"filter": "<service type>"}. Each service found is resolved once (5 s at most)
// and reported with its address, port, and the UUID from its TXT record's "deviceid=" entry
// or else its name. Everything runs on the main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/discovery_provider.h"
#include "platform/dispatch/main_loop.h"
#include "platform/net/net_service_browser.h"

namespace pavonar::discovery {

class ZeroConfDiscoveryProvider : public DiscoveryProvider,
                                  public net::NetServiceBrowserDelegate,
                                  public net::NetServiceDelegate {
 public:
  static std::shared_ptr<ZeroConfDiscoveryProvider> make();

  void addDeviceFilter(const nlohmann::ordered_json& filter) override;
  void removeDeviceFilter(const nlohmann::ordered_json& filter) override;
  void startDiscovery() override;
  void stopDiscovery() override;
  // The refresh timer's action: one browse per filter type.
  void searchForServices();

  void netServiceBrowserDidFindServiceMoreComing(net::NetServiceBrowser& browser, const net::NetServicePtr& service,
                                                 bool moreComing) override;
  void netServiceBrowserDidRemoveServiceMoreComing(net::NetServiceBrowser& browser, const net::NetServicePtr& service,
                                                   bool moreComing) override;
  void netServiceDidResolveAddress(const net::NetServicePtr& service) override;
  void netServiceDidNotResolve(const net::NetServicePtr& service, const foundation::ErrorPtr& error) override;
  void netServiceDidUpdateTXTRecordData(const net::NetServicePtr& service, const foundation::DataPtr& data) override;

  // The "serviceId" of the first filter whose type occurs in `type`; none for an empty type
  // or when no filter matches.
  std::optional<std::string> serviceIdFromFilter(const std::string& type) const;

  const std::shared_ptr<net::NetServiceBrowser>& netServiceBrowser() const { return netServiceBrowser_; }
  void setNetServiceBrowser(std::shared_ptr<net::NetServiceBrowser> browser) { netServiceBrowser_ = std::move(browser); }

  ~ZeroConfDiscoveryProvider() override;

 protected:
  ZeroConfDiscoveryProvider() = default;

 private:
  std::shared_ptr<ZeroConfDiscoveryProvider> self() {
    return std::static_pointer_cast<ZeroConfDiscoveryProvider>(shared_from_this());
  }

  std::shared_ptr<net::NetServiceBrowser> netServiceBrowser_;
  dispatch::TimerPtr refreshTimer_;
  std::map<std::string, net::NetServicePtr> resolvingDevices_;
  std::map<std::string, ServiceDescriptionPtr> discoveredDevices_;
  std::vector<nlohmann::ordered_json> serviceFilters_;
};

// The UUID a Bonjour service announces: the 14 characters after "deviceid=" in its TXT
// record (DNS wire form); none when there is no such entry or fewer than 14 readable UTF-8
// characters follow the key within it.
std::optional<std::string> device_id_from_txt_record(const foundation::Data& txt);

// Address text and port of a socket address's bytes: dotted IPv4, IPv6 text, or "0.0.0.0"
// and 7000 for any other family (or bytes too short for their family).
std::pair<std::string, uint16_t> address_and_port(const foundation::Data& socket_address);

}  // namespace pavonar::discovery
