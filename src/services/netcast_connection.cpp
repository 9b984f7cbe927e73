// The Netcast service's transport, pairing, connection, background handling, event server
// and event subscriptions.
#include <atomic>
#include <mutex>

#include "discovery/tellmark_error.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"
#include "platform/log/log.h"
#include "platform/net/http_server.h"
#include "platform/ui/application_state.h"
#include "services/netcast_envelopes.h"
#include "services/netcast_tv_service.h"
#include "services/pairing_alert_presenter.h"

namespace pavonar::services {
namespace {

using foundation::NotificationCenter;

constexpr uint16_t kNetcastPort = 8080;
std::atomic<std::chrono::milliseconds::rep> request_timeout_ms{30'000};
// A reply larger than this is no UDAP reply.
constexpr std::size_t kMaximumReplyBytes = std::size_t{1} << 20;
// Events are a few elements; anything larger is refused unread.
constexpr std::size_t kMaximumEventBytes = 64 * 1024;

struct EventServerEndpoint {
  std::mutex mutex;
  std::string address = "0.0.0.0";
  uint16_t port = kNetcastPort;
};
EventServerEndpoint& event_server_endpoint() {
  static EventServerEndpoint endpoint;
  return endpoint;
}

std::mutex& presenter_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<PairingAlertPresenter>& shared_presenter() {
  static std::shared_ptr<PairingAlertPresenter> presenter;
  return presenter;
}

template <typename Block, typename... Args>
void call_on_main(const Block& block, Args... args) {
  if (block) dispatch::dispatch_on_main([block, args...] { block(args...); });
}

}  // namespace

void PairingAlertPresenter::setShared(std::shared_ptr<PairingAlertPresenter> presenter) {
  std::lock_guard lock(presenter_mutex());
  shared_presenter() = std::move(presenter);
}

std::shared_ptr<PairingAlertPresenter> PairingAlertPresenter::shared() {
  std::lock_guard lock(presenter_mutex());
  return shared_presenter();
}

void NetcastTVService::setEventServerEndpointForTesting(std::string address, uint16_t port) {
  auto& endpoint = event_server_endpoint();
  std::lock_guard lock(endpoint.mutex);
  endpoint.address = std::move(address);
  endpoint.port = port;
}

void NetcastTVService::setRequestTimeoutForTesting(std::chrono::milliseconds timeout) {
  request_timeout_ms.store(timeout.count());
}

std::shared_ptr<dispatch::OperationQueue> NetcastTVService::commandQueue() {
  if (!commandQueue_) commandQueue_ = dispatch::OperationQueue::make(8);
  return commandQueue_;
}

// ---- Transport ----

std::optional<int32_t> NetcastTVService::sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                                     const Text& url) {
  foundation::URLRequest request;
  request.url = url.value_or("");
  request.http_method = command->HTTPMethod();
  request.cache_policy = foundation::URLCachePolicy::reload_ignoring_local_cache_data;
  request.timeout_interval = static_cast<double>(request_timeout_ms.load()) / 1000.0;
  request.deadline_interval = request.timeout_interval;
  request.same_host_redirects_only = true;
  request.maximum_body_size = kMaximumReplyBytes;
  request.set_value("text/xml; charset=utf-8", "Content-Type");
  request.set_value("Close", "Connection");
  request.set_value("Apple iOS UDAP/2.0 Tellmark", "User-Agent");
  if (payload.is_string() && !payload.get_ref<const std::string&>().empty()) {
    request.body = netcast::kXMLDeclaration + payload.get<std::string>();
    request.set_value(std::to_string(request.body.size()), "Content-Length");
  }
  const auto kind = netcast::reply_kind_for(request.http_method, request.url);
  // The command stays alive until its completion has run.
  foundation::url_loading::send_async(
      std::move(request), commandQueue(),
      [command, kind](foundation::HTTPURLResponsePtr response, foundation::DataPtr data, foundation::ErrorPtr error) {
        if (error || !response || !data) {
          if (!error) error = TellmarkError::generateErrorWithCode(TellmarkErrorApi, netcast::kExpectedDataDetails);
          return call_on_main(command->callbackError(), error);
        }
        auto reply = netcast::read_reply(response->status_code, response->value_for_header("Content-Length"),
                                         std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                                         kind);
        if (reply.error) return call_on_main(command->callbackError(), reply.error);
        call_on_main(command->callbackComplete(), std::move(reply.value));
      });
  return 0;
}

void NetcastTVService::send(const std::string& tail, const std::string& method,
                            const std::optional<std::string>& envelope, SuccessBlock success, FailureBlock failure) {
  auto command = ServiceCommand::commandWithDelegate(self(), commandURL() + tail,
                                                     envelope ? ResponseObject(*envelope) : ResponseObject());
  command->setHTTPMethod(method);
  command->setCallbackComplete(std::move(success));
  command->setCallbackError(std::move(failure));
  command->send();
}

void NetcastTVService::post(const std::string& path, const std::string& envelope, SuccessBlock success,
                            FailureBlock failure) {
  send(path, "POST", envelope, std::move(success), std::move(failure));
}

void NetcastTVService::query(const std::string& tail, SuccessBlock success, FailureBlock failure) {
  send(tail, "GET", std::nullopt, std::move(success), std::move(failure));
}

// ---- Pairing and connection ----

void NetcastTVService::connect() {
  if (connected()) return;
  const auto config = netcastConfig();
  if (config && config->pairingCode()) return pairWithData(*config->pairingCode());
  if (requiresPairing()) return invokePairing();
  hConnectSuccess();
}

void NetcastTVService::invokePairing() {
  std::weak_ptr<NetcastTVService> weak = self();
  post(
      netcast::kPairingPath, netcast::show_key_envelope(),
      [weak](const ResponseObject&) {
        auto self = weak.lock();
        if (!self) return;
        self->showPairingDialog();
        if (auto delegate = self->delegate()) {
          delegate->deviceServicePairingRequiredOfTypeWithData(self, kPairingTypePinCode, self->pairingData());
        }
      },
      [weak](const ErrorPtr& error) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->deviceServiceDidFailConnectWithError(self, error);
      });
}

void NetcastTVService::showPairingDialog() {
  const auto presenter = PairingAlertPresenter::shared();
  if (pairingAlert_) pairingAlert_->dismiss();
  pairingAlert_ = nullptr;
  if (!presenter) return;
  const PairingAlertTexts texts{"Pairing with device", "Please enter the pin code", "Cancel", "OK"};
  std::weak_ptr<NetcastTVService> weak = self();
  pairingAlert_ = presenter->present(texts, 6, [weak](long index, const std::string& text) {
    if (auto self = weak.lock()) self->alertAnswered(index, text);
  });
}

void NetcastTVService::alertAnswered(long buttonIndex, const std::string& text) {
  pairingAlert_ = nullptr;
  if (buttonIndex == 1) {
    pairWithData(text);
  } else if (buttonIndex == 0) {
    dismissPairingWithSuccess(nullptr, nullptr);
  }
}

void NetcastTVService::pairWithData(const std::string& code) {
  std::weak_ptr<NetcastTVService> weak = self();
  post(
      netcast::kPairingPath, netcast::hello_envelope(code, kNetcastPort),
      [weak, code](const ResponseObject&) {
        auto self = weak.lock();
        if (!self) return;
        if (auto config = self->netcastConfig()) config->setPairingCode(code);
        if (DeviceService::shouldDisconnectOnBackground()) self->observeApplicationState();
        self->startSubscriptionServer();
        dispatch::dispatch_on_main([weak] {
          auto self = weak.lock();
          if (!self) return;
          if (auto delegate = self->delegate()) delegate->deviceServicePairingSuccess(self);
        });
        self->hConnectSuccess();
      },
      [weak](const ErrorPtr& error) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->deviceServicePairingFailedWithError(self, error);
      });
}

void NetcastTVService::dismissPairingWithSuccess(SuccessBlock success, FailureBlock failure) {
  post(netcast::kPairingPath, netcast::byebye_envelope(), std::move(success), std::move(failure));
}

void NetcastTVService::hConnectSuccess() {
  if (serviceReachability_) serviceReachability_->stop();
  serviceReachability_ = DeviceServiceReachability::reachabilityWithTargetURL(commandURL());
  serviceReachability_->setDelegate(self());
  serviceReachability_->start();
  setConnected(true);
  dispatch::dispatch_on_main([weak = std::weak_ptr<NetcastTVService>(self())] {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->deviceServiceConnectionSuccess(self);
  });
}

void NetcastTVService::disconnect() {
  if (!connected()) return;
  if (!reconnectOnWake_) stopObservingApplicationState();
  setConnected(false);
  stopSubscriptionServer();
  std::weak_ptr<dispatch::OperationQueue> queue = commandQueue();
  auto cancelWaiting = [queue](const auto&) {
    if (auto q = queue.lock()) q->cancel_all();
  };
  post(netcast::kPairingPath, netcast::byebye_envelope(), cancelWaiting, cancelWaiting);
  if (serviceReachability_) serviceReachability_->stop();
  serviceReachability_ = nullptr;
  dispatch::dispatch_on_main([weak = std::weak_ptr<NetcastTVService>(self())] {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->deviceServiceDisconnectedWithError(self, nullptr);
  });
}

void NetcastTVService::didLoseReachability(const std::shared_ptr<DeviceServiceReachability>& reachability) {
  if (connected()) {
    disconnect();
  } else if (reachability) {
    reachability->stop();
  }
}

void NetcastTVService::observeApplicationState() {
  if (observingApplication_) return;
  observingApplication_ = true;
  auto& center = NotificationCenter::default_center();
  std::weak_ptr<NetcastTVService> weak = self();
  center.add_observer_for(this, ui::kApplicationDidEnterBackgroundNotification, nullptr, [weak](const auto&) {
    if (auto self = weak.lock()) self->hAppDidEnterBackground();
  });
  center.add_observer_for(this, ui::kApplicationDidBecomeActiveNotification, nullptr, [weak](const auto&) {
    if (auto self = weak.lock()) self->hAppDidBecomeActive();
  });
}

void NetcastTVService::stopObservingApplicationState() {
  if (!observingApplication_) return;
  observingApplication_ = false;
  NotificationCenter::default_center().remove_observers(this);
}

void NetcastTVService::hAppDidEnterBackground() {
  if (!connected()) return;
  reconnectOnWake_ = true;
  disconnect();
}

void NetcastTVService::hAppDidBecomeActive() {
  if (!reconnectOnWake_) return;
  connect();
  reconnectOnWake_ = false;
}

// ---- Events ----

void NetcastTVService::startSubscriptionServer() {
  if (subscriptionServer_) subscriptionServer_->stop();
  net::HttpServerLimits limits;
  limits.max_body_bytes = kMaximumEventBytes;
  subscriptionServer_ = std::make_shared<net::HttpServer>(limits);
  const auto description = serviceDescription();
  const std::string tv = description ? description->address().value_or("") : std::string();
  std::weak_ptr<NetcastTVService> weak = self();
  // Only the first stranger's post gets a line: a flood of them must not fill the log.
  auto strangerLogged = std::make_shared<std::atomic<bool>>(false);
  subscriptionServer_->setHandler("POST", [weak, tv, strangerLogged](const net::HttpServerRequest& request) {
    // Only the paired TV may post events; anyone else is answered and ignored.
    if (request.peer_address != tv) {
      if (!strangerLogged->exchange(true)) {
        log::nslog("Netcast event from %s ignored: not the paired TV (further ones from other addresses are ignored "
                   "without a line)",
                   request.peer_address.c_str());
      }
      // Turned away: it keeps no connection that the TV's own events may need.
      net::HttpServerResponse ignored;
      ignored.close_connection = true;
      return ignored;
    }
    if (auto event = netcast::read_event(request.body)) {
      dispatch::dispatch_on_main([weak, event = std::move(*event)] {
        if (auto self = weak.lock()) self->handleEvent(event);
      });
    }
    return net::HttpServerResponse{};
  });
  std::string address;
  uint16_t port;
  {
    auto& endpoint = event_server_endpoint();
    std::lock_guard lock(endpoint.mutex);
    address = endpoint.address;
    port = endpoint.port;
  }
  std::string error;
  if (!subscriptionServer_->start(port, &error, address)) {
    log::warning("Netcast event server cannot listen on %s:%u: %s", address.c_str(), port, error.c_str());
  }
}

void NetcastTVService::stopSubscriptionServer() {
  if (!subscriptionServer_) return;
  subscriptionServer_->stop();
  subscriptionServer_ = nullptr;
}

bool NetcastTVService::subscriptionServerRunning() const {
  return subscriptionServer_ && subscriptionServer_->isRunning();
}

void NetcastTVService::handleEvent(const netcast::Event& event) {
  if (event.name == "TextEdited") {
    if (event.value && !event.value->empty()) keyboardString_ = *event.value;
    return;
  }
  const auto found = subscribed_.find(event.name);
  if (found == subscribed_.end()) return;
  // The blocks may change the subscription; call the ones there were.
  const auto calls = found->second->successCalls();
  if (!calls) return;
  for (const auto& block : *calls) {
    if (block && *block) (*block)(event.document);
  }
}

ServiceSubscriptionPtr NetcastTVService::addSubscribe(const std::string& event, SuccessBlock success,
                                                      FailureBlock failure) {
  auto& subscription = subscribed_[event];
  if (!subscription) {
    subscription = ServiceSubscription::subscriptionWithDelegate(self(), std::string(netcast::kEventPath), nullptr, 0);
  }
  if (success) subscription->addSuccess(std::make_shared<const SuccessBlock>(std::move(success)));
  if (failure) subscription->addFailure(std::make_shared<const FailureBlock>(std::move(failure)));
  if (!subscription->isSubscribed()) subscription->subscribe();
  return subscription;
}

ServiceSubscriptionPtr NetcastTVService::killSubscribe(const std::string& event) {
  const auto found = subscribed_.find(event);
  if (found == subscribed_.end()) return nullptr;
  auto subscription = found->second;
  subscribed_.erase(found);
  return subscription;
}

std::optional<int32_t> NetcastTVService::sendSubscription(const ServiceSubscriptionPtr& subscription, int32_t type,
                                                          const ResponseObject&, const Text&, int32_t) {
  if (type == 0) {
    std::erase_if(subscribed_, [&](const auto& entry) { return entry.second == subscription; });
  }
  return 0;
}

}  // namespace pavonar::services
