#pragma once
// The receiver of a DLNA renderer's event messages: an embedded HTTP server on port 49291
// of this machine that takes NOTIFY requests, reads the LastChange document of each and
// hands it, on the main queue, to the success blocks of the caller subscriptions registered
// for the request's path.
//
// Only events of subscriptions its service holds are taken: a NOTIFY must carry a SID the
// service was given (else 412, as GENA says), except the initial event of a subscription
// whose answer is still on its way. When the port is taken, one log line says so and the
// service goes on without events.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "discovery/service_command.h"
#include "platform/net/http_server.h"

namespace pavonar::services {

class DLNAHTTPServer : public std::enable_shared_from_this<DLNAHTTPServer> {
 public:
  static std::shared_ptr<DLNAHTTPServer> make();
  ~DLNAHTTPServer();

  // Stops a running server, empties the table (subscriptions and subscription ids) and
  // listens again.
  void start();
  // Stops listening; the table stays.
  void stop();
  bool isRunning() const;
  bool hasSubscriptions() const;

  // Keyed by the path of the subscription's target; a subscription added twice is listed
  // twice. Adding marks it subscribed, removing not subscribed.
  void addSubscription(const discovery::ServiceSubscriptionPtr& subscription);
  void removeSubscription(const discovery::ServiceSubscriptionPtr& subscription);

  // Subscription ids whose events are taken.
  void holdSessionId(const std::string& sid);
  void releaseSessionId(const std::string& sid);
  // A SUBSCRIBE is on its way: its initial event (SEQ 0) may come before its answer.
  void subscriptionRequestStarted();
  void subscriptionRequestEnded();

  // One event message (on the network thread); the answer to send.
  net::HttpServerResponse processRequest(const net::HttpServerRequest& request);
  void handleEvent(const nlohmann::ordered_json& event,
                   const std::vector<discovery::ServiceSubscriptionPtr>& subscriptions);

  // "http://<this machine's address>:<port>/", the base of the callback URLs. Given the
  // renderer's address, the address is the one the route to the renderer leaves from, which
  // the renderer can reach also when the machine has other networks (containers, VPNs).
  std::string getHostPath(const std::string& renderer = {}) const;
  // The IPv4 address of the last interface that has one, loopback included; "error" when
  // there is none.
  static std::string getIPAddress();
  // The path and query of an absolute URL ("/upnp/event/AVTransport1").
  static std::string serviceSubscriptionKeyForURL(const std::string& url);

  static constexpr uint16_t kPort = 49291;
  // Tests that run side by side listen on a port of their own (0: any free port).
  static void setPortForTesting(uint16_t port);

 private:
  DLNAHTTPServer() = default;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<discovery::ServiceSubscriptionPtr>> allSubscriptions_;
  std::set<std::string> sessionIds_;
  int pendingSubscriptions_ = 0;
  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace pavonar::services
