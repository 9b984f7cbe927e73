#include "services/dlna_http_server.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/queue.h"
#include "platform/log/log.h"
#include "platform/net/interface_addresses.h"
#include "platform/net/route_source.h"
#include "services/dlna_event.h"

namespace pavonar::services {
namespace {

using discovery::ServiceSubscriptionPtr;

std::atomic<int> configured_port{DLNAHTTPServer::kPort};

// Event bodies are a few kilobytes; a renderer's whole track metadata fits well within this.
constexpr std::size_t kMaximumEventBody = 256 * 1024;

std::string trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

net::HttpServerResponse status(unsigned code) { return net::HttpServerResponse{code, {}, {}, {}}; }

}  // namespace

std::shared_ptr<DLNAHTTPServer> DLNAHTTPServer::make() {
  return std::shared_ptr<DLNAHTTPServer>(new DLNAHTTPServer());
}

DLNAHTTPServer::~DLNAHTTPServer() { stop(); }

void DLNAHTTPServer::setPortForTesting(uint16_t port) { configured_port = port; }

void DLNAHTTPServer::start() {
  stop();
  {
    std::lock_guard lock(mutex_);
    allSubscriptions_.clear();
    sessionIds_.clear();
  }
  net::HttpServerLimits limits;
  limits.max_body_bytes = kMaximumEventBody;
  auto server = std::make_unique<net::HttpServer>(limits);
  server->setHandler("NOTIFY", [weak = weak_from_this()](const net::HttpServerRequest& request) {
    const auto receiver = weak.lock();
    return receiver ? receiver->processRequest(request) : status(412);
  });
  std::string error;
  const auto port = static_cast<uint16_t>(configured_port.load());
  if (!server->start(port, &error)) {
    log::warning("DLNA event receiver: cannot listen on port %d (%s); going on without events", int(port),
                 error.c_str());
  }
  std::lock_guard lock(mutex_);
  server_ = std::move(server);
}

void DLNAHTTPServer::stop() {
  std::unique_ptr<net::HttpServer> server;
  {
    std::lock_guard lock(mutex_);
    server = std::move(server_);
  }
  if (server) server->stop();
}

bool DLNAHTTPServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return server_ && server_->isRunning();
}

bool DLNAHTTPServer::hasSubscriptions() const {
  std::lock_guard lock(mutex_);
  return !allSubscriptions_.empty();
}

void DLNAHTTPServer::addSubscription(const ServiceSubscriptionPtr& subscription) {
  if (!subscription) return;
  std::lock_guard lock(mutex_);
  allSubscriptions_[serviceSubscriptionKeyForURL(subscription->target().value_or(""))].push_back(subscription);
  subscription->setIsSubscribed(true);
}

void DLNAHTTPServer::removeSubscription(const ServiceSubscriptionPtr& subscription) {
  if (!subscription) return;
  std::lock_guard lock(mutex_);
  const auto list = allSubscriptions_.find(serviceSubscriptionKeyForURL(subscription->target().value_or("")));
  if (list == allSubscriptions_.end()) return;
  subscription->setIsSubscribed(false);
  std::erase(list->second, subscription);
  if (list->second.empty()) allSubscriptions_.erase(list);
}

void DLNAHTTPServer::holdSessionId(const std::string& sid) {
  std::lock_guard lock(mutex_);
  sessionIds_.insert(sid);
}

void DLNAHTTPServer::releaseSessionId(const std::string& sid) {
  std::lock_guard lock(mutex_);
  sessionIds_.erase(sid);
}

void DLNAHTTPServer::subscriptionRequestStarted() {
  std::lock_guard lock(mutex_);
  ++pendingSubscriptions_;
}

void DLNAHTTPServer::subscriptionRequestEnded() {
  std::lock_guard lock(mutex_);
  if (pendingSubscriptions_ > 0) --pendingSubscriptions_;
}

net::HttpServerResponse DLNAHTTPServer::processRequest(const net::HttpServerRequest& request) {
  const auto nt = request.header("NT");
  const auto nts = request.header("NTS");
  if (!nt || !nts) return status(400);
  const auto sid = request.header("SID");
  std::vector<ServiceSubscriptionPtr> subscriptions;
  {
    std::lock_guard lock(mutex_);
    const bool held = sid && sessionIds_.contains(trimmed(*sid));
    const bool initial = sid && pendingSubscriptions_ > 0 && trimmed(request.header("SEQ").value_or("")) == "0";
    if (*nt != "upnp:event" || *nts != "upnp:propchange" || (!held && !initial)) return status(412);
    if (request.body.empty()) return status(200);
    const auto list = allSubscriptions_.find(trimmed(serviceSubscriptionKeyForURL(request.url)));
    if (list == allSubscriptions_.end() || list->second.empty()) return status(200);
    subscriptions = list->second;
  }
  if (const auto event = dlna::read_last_change(request.body)) handleEvent(*event, subscriptions);
  return status(200);
}

void DLNAHTTPServer::handleEvent(const nlohmann::ordered_json& event,
                                 const std::vector<ServiceSubscriptionPtr>& subscriptions) {
  // A subscription's blocks change on the main thread, so they are read there too; each
  // block is then called as a dispatch of its own, in subscription and block order.
  dispatch::dispatch_on_main([event, subscriptions] {
    for (const auto& subscription : subscriptions) {
      const auto calls = subscription->successCalls();
      if (!calls) continue;
      for (const auto& call : *calls) {
        if (call) dispatch::dispatch_on_main([call, event] { (*call)(event); });
      }
    }
  });
}

std::string DLNAHTTPServer::getHostPath(const std::string& renderer) const {
  uint16_t port = static_cast<uint16_t>(configured_port.load());
  {
    std::lock_guard lock(mutex_);
    if (server_ && server_->isRunning()) port = server_->port();
  }
  const auto toward = renderer.empty() ? std::nullopt : net::source_address_toward(renderer);
  return "http://" + toward.value_or(getIPAddress()) + ":" + std::to_string(port) + "/";
}

std::string DLNAHTTPServer::getIPAddress() {
  std::string address = "error";
  for (const auto& entry : net::interface_addresses()) {
    if (entry.family == net::AddressFamily::ipv4 && !entry.address.empty()) address = entry.address;
  }
  return address;
}

std::string DLNAHTTPServer::serviceSubscriptionKeyForURL(const std::string& url) {
  const auto colon = url.find(':');
  const std::string rest = colon == std::string::npos ? url : url.substr(colon + 1);
  const auto slash = rest.size() > 2 ? rest.find('/', 2) : std::string::npos;
  return slash == std::string::npos ? std::string() : rest.substr(slash);
}

}  // namespace pavonar::services
