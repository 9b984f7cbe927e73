#pragma once
// Bonjour (DNS service discovery) browsing and address resolution, through the Avahi daemon.
//
// A browser reports the services of the types it searches for as they appear and go; a
// service found that way resolves its addresses and TXT record on request. Every delegate
// call is made on the main queue. One Avahi client, on one thread of its own, serves the
// whole process. When no Avahi daemon is running nothing is found, one line is logged, and
// browsing starts by itself once a daemon appears.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/data.h"
#include "platform/foundation/error.h"

namespace pavonar::net {

class NetService;
using NetServicePtr = std::shared_ptr<NetService>;
class NetServiceBrowser;

// Error domain and codes of failed resolutions.
inline constexpr const char* kNetServicesErrorDomain = "NSNetServicesErrorDomain";
inline constexpr long kNetServicesNotFoundError = -72002;
inline constexpr long kNetServicesTimeoutError = -72007;

class NetServiceDelegate {
 public:
  virtual ~NetServiceDelegate() = default;
  virtual void netServiceDidResolveAddress(const NetServicePtr& /*service*/) {}
  virtual void netServiceDidNotResolve(const NetServicePtr& /*service*/, const foundation::ErrorPtr& /*error*/) {}
  virtual void netServiceDidUpdateTXTRecordData(const NetServicePtr& /*service*/, const foundation::DataPtr& /*data*/) {}
};

class NetServiceBrowserDelegate {
 public:
  virtual ~NetServiceBrowserDelegate() = default;
  // `moreComing`: further reports of the same burst follow at once.
  virtual void netServiceBrowserDidFindServiceMoreComing(NetServiceBrowser& /*browser*/, const NetServicePtr& /*service*/,
                                                         bool /*moreComing*/) {}
  virtual void netServiceBrowserDidRemoveServiceMoreComing(NetServiceBrowser& /*browser*/,
                                                           const NetServicePtr& /*service*/, bool /*moreComing*/) {}
};

// One named service instance ("Living Room" of type "_roku._tcp." in "local.").
class NetService : public std::enable_shared_from_this<NetService> {
 public:
  NetService(std::string domain, std::string type, std::string name);
  virtual ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  const std::string& domain() const { return domain_; }
  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }

  std::shared_ptr<NetServiceDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<NetServiceDelegate> delegate) { delegate_ = std::move(delegate); }

  // Looks the service's addresses and TXT record up; the delegate hears of the outcome
  // within `timeout` seconds. A resolution already under way is not started again.
  virtual void resolveWithTimeout(double timeout);
  // Ends a resolution under way without a report.
  virtual void stop();

  // The resolved addresses, each the bytes of a socket address (sockaddr_in, sockaddr_in6),
  // IPv4 first; empty before the first resolution.
  const std::vector<foundation::Data>& addresses() const { return addresses_; }
  // The TXT record in DNS wire form (length-prefixed strings); none before resolution.
  const foundation::DataPtr& TXTRecordData() const { return txtRecordData_; }

 protected:
  // Set on the main queue when a resolution ends, before the delegate hears of it.
  void setResolved(std::vector<foundation::Data> addresses, foundation::DataPtr txt) {
    addresses_ = std::move(addresses);
    txtRecordData_ = std::move(txt);
  }

 private:
  struct Resolution;
  friend class NetServiceBrowser;  // attaches where it saw the service

  std::string domain_;
  std::string type_;
  std::string name_;
  std::weak_ptr<NetServiceDelegate> delegate_;
  std::vector<foundation::Data> addresses_;
  foundation::DataPtr txtRecordData_;
  std::shared_ptr<Resolution> resolution_;
};

class NetServiceBrowser : public std::enable_shared_from_this<NetServiceBrowser> {
 public:
  static std::shared_ptr<NetServiceBrowser> make();
  virtual ~NetServiceBrowser();
  NetServiceBrowser(const NetServiceBrowser&) = delete;
  NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

  std::shared_ptr<NetServiceBrowserDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) { delegate_ = std::move(delegate); }

  // Starts browsing for a service type ("_roku._tcp") in a domain ("local."). One browser
  // may browse several types at once; asking again for a type it browses changes nothing.
  virtual void searchForServicesOfType(const std::string& type, const std::string& domain);
  // Ends every browse of this browser; no report of it reaches the delegate afterwards.
  virtual void stop();

 protected:
  NetServiceBrowser();

 private:
  struct Impl;
  std::weak_ptr<NetServiceBrowserDelegate> delegate_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace pavonar::net
