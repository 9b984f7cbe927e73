// The eventing half of DLNAService: GENA subscriptions to every service of the renderer,
// their renewal and cancellation, and the caller subscriptions that follow play state,
// metadata, volume and mute.

#include <atomic>

#include "discovery/tellmark_error.h"
#include "discovery/url_text.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"
#include "services/dlna_http_server.h"
#include "services/dlna_service.h"
#include "services/dlna_soap.h"

namespace pavonar::services {
namespace {

using json = nlohmann::ordered_json;

std::atomic<std::chrono::milliseconds::rep> renewal_interval_ms{150'000};
constexpr int kSubscriptionSeconds = 300;
constexpr double kSubscriptionTimeout = 60.0;

foundation::URLRequest gena_request(const std::string& url, const char* method) {
  foundation::URLRequest request;
  request.url = url;
  request.http_method = method;
  request.timeout_interval = kSubscriptionTimeout;
  request.deadline_interval = kSubscriptionTimeout;
  request.same_host_redirects_only = true;
  request.maximum_body_size = 64 * 1024;
  return request;
}

bool succeeded(const foundation::HTTPURLResponsePtr& response, const foundation::ErrorPtr& error) {
  return !error && response && response->status_code == 200;
}

// Event/InstanceID of an event dictionary, or null.
const json* instance_of(const ResponseObject& event) {
  if (!event.is_object() || !event.contains("Event")) return nullptr;
  const json& root = event["Event"];
  if (!root.is_object() || !root.contains("InstanceID")) return nullptr;
  const json& instance = root["InstanceID"];
  return instance.is_object() ? &instance : nullptr;
}

std::optional<std::string> event_value(const ResponseObject& event, const char* key) {
  const json* instance = instance_of(event);
  if (!instance || !instance->contains(key)) return std::nullopt;
  const json& entry = (*instance)[key];
  if (!entry.is_object() || !entry.contains("val") || !entry["val"].is_string()) return std::nullopt;
  return entry["val"].get<std::string>();
}

}  // namespace

void DLNAService::setRenewalIntervalForTesting(std::chrono::milliseconds interval) {
  renewal_interval_ms.store(interval.count());
}

std::optional<std::string> DLNAService::eventSubscriptionURL(const json& entry) const {
  const auto path = dlna::child_text(entry, "eventSubURL");
  if (!path) return std::nullopt;
  return "http://" + commandHostAndPort() + *path;
}

void DLNAService::subscribeServices() {
  httpServerSessionIds_.clear();
  const int run = ++subscriptionRun_;
  const auto description = serviceDescription_;
  if (!description || !description->serviceList().is_array() || !httpServer_) return;
  const std::string hostPath = httpServer_->getHostPath(description->address().value_or(""));
  auto weak = std::weak_ptr<DLNAService>(self());
  for (const auto& entry : description->serviceList()) {
    const auto url = eventSubscriptionURL(entry);
    const auto serviceId = dlna::child_text(entry, "serviceId");
    if (!url || !serviceId) continue;
    std::string path = *dlna::child_text(entry, "eventSubURL");
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    auto request = gena_request(*url, "SUBSCRIBE");
    request.set_value("<" + hostPath + path + ">", "CALLBACK");
    request.set_value("upnp:event", "NT");
    request.set_value("Second-" + std::to_string(kSubscriptionSeconds), "TIMEOUT");
    request.set_value("close", "Connection");
    request.set_value("0", "Content-Length");
    request.set_value("iOS UPnP/1.1 Tellmark", "USER-AGENT");
    const auto receiver = httpServer_;
    receiver->subscriptionRequestStarted();
    foundation::url_loading::send_async(
        std::move(request), dispatch::main_queue(),
        [weak, receiver, run, id = *serviceId](foundation::HTTPURLResponsePtr response, foundation::DataPtr,
                                               foundation::ErrorPtr error) {
          const auto service = weak.lock();
          if (service && service->subscriptionRun_ == run && succeeded(response, error)) {
            if (const auto sid = response->header("SID")) {
              service->httpServerSessionIds_[id] = *sid;
              receiver->holdSessionId(*sid);
            }
            service->scheduleRenewal();
          }
          receiver->subscriptionRequestEnded();
        });
  }
}

void DLNAService::scheduleRenewal() {
  auto weak = std::weak_ptr<DLNAService>(self());
  std::erase_if(renewals_, [](const dispatch::TimerPtr& timer) { return !timer->is_valid(); });
  renewals_.push_back(dispatch::schedule_timer(std::chrono::milliseconds(renewal_interval_ms.load()), false, [weak] {
    if (const auto service = weak.lock()) service->resubscribeSubscriptions();
  }));
}

void DLNAService::cancelRenewals() {
  // Taken out first: invalidating releases blocks that may hold the last reference elsewhere.
  auto renewals = std::move(renewals_);
  renewals_.clear();
  for (const auto& timer : renewals) timer->invalidate();
}

void DLNAService::resubscribeSubscriptions() {
  cancelRenewals();
  const auto description = serviceDescription_;
  if (!description || !description->serviceList().is_array()) return;
  auto weak = std::weak_ptr<DLNAService>(self());
  const int run = subscriptionRun_;
  for (const auto& entry : description->serviceList()) {
    const auto url = eventSubscriptionURL(entry);
    const auto serviceId = dlna::child_text(entry, "serviceId");
    if (!url || !serviceId) continue;
    const auto sid = httpServerSessionIds_.find(*serviceId);
    if (sid == httpServerSessionIds_.end()) continue;
    auto request = gena_request(*url, "SUBSCRIBE");
    request.set_value("Second-" + std::to_string(kSubscriptionSeconds), "TIMEOUT");
    request.set_value(sid->second, "SID");
    foundation::url_loading::send_async(
        std::move(request), dispatch::main_queue(),
        [weak, run](foundation::HTTPURLResponsePtr response, foundation::DataPtr, foundation::ErrorPtr error) {
          const auto service = weak.lock();
          // Renewals answered after a cancellation schedule nothing.
          if (!service || service->subscriptionRun_ != run || !succeeded(response, error)) return;
          ++service->renewalsAccepted_;
          service->scheduleRenewal();
        });
  }
}

void DLNAService::unsubscribeServices() {
  ++subscriptionRun_;
  cancelRenewals();
  const auto description = serviceDescription_;
  if (!description || !description->serviceList().is_array()) return;
  auto weak = std::weak_ptr<DLNAService>(self());
  for (const auto& entry : description->serviceList()) {
    const auto url = eventSubscriptionURL(entry);
    const auto serviceId = dlna::child_text(entry, "serviceId");
    if (!url || !serviceId) continue;
    const auto sid = httpServerSessionIds_.find(*serviceId);
    if (sid == httpServerSessionIds_.end()) continue;
    auto request = gena_request(*url, "UNSUBSCRIBE");
    request.set_value(sid->second, "SID");
    foundation::url_loading::send_async(
        std::move(request), dispatch::main_queue(),
        [weak, receiver = httpServer_, id = *serviceId, value = sid->second](
            foundation::HTTPURLResponsePtr response, foundation::DataPtr, foundation::ErrorPtr error) {
          const auto service = weak.lock();
          if (!service || !succeeded(response, error)) return;
          const auto held = service->httpServerSessionIds_.find(id);
          if (held != service->httpServerSessionIds_.end() && held->second == value) {
            service->httpServerSessionIds_.erase(held);
          }
          if (receiver) receiver->releaseSessionId(value);
        });
  }
}

std::optional<int32_t> DLNAService::sendSubscription(const ServiceSubscriptionPtr& subscription, int32_t type,
                                                     const ResponseObject&, const Text&, int32_t) {
  if (!httpServer_) httpServer_ = DLNAHTTPServer::make();
  if (type == 1) {
    if (!httpServer_->isRunning()) {
      httpServer_->start();
      // Without a receiver no event can come: say so instead of subscribing in vain.
      if (!httpServer_->isRunning()) {
        if (const auto& failure = subscription->callbackError()) {
          dispatch::dispatch_on_main([failure] {
            fail_with(failure, TellmarkErrorGeneric, "The event receiver cannot listen, so no events can come");
          });
        }
        return std::nullopt;  // not subscribed
      }
      subscribeServices();
    }
    httpServer_->addSubscription(subscription);
  } else {
    httpServer_->removeSubscription(subscription);
    if (!httpServer_->hasSubscriptions()) {
      unsubscribeServices();
      httpServer_->stop();
    }
  }
  return -1;
}

ServiceSubscriptionPtr DLNAService::follow(const Text& eventURL, SuccessBlock onEvent, FailureBlock failure) {
  auto subscription = ServiceSubscription::subscriptionWithDelegate(self(), eventURL, nullptr, -1);
  subscription->addSuccess(std::make_shared<const SuccessBlock>(std::move(onEvent)));
  if (failure) subscription->addFailure(std::make_shared<const FailureBlock>(std::move(failure)));
  subscription->subscribe();
  return subscription;
}

ServiceSubscriptionPtr DLNAService::subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock success,
                                                                  FailureBlock failure) {
  getPlayStateWithSuccess(success, failure);
  return follow(avTransportEventURL_,
                [success](const ResponseObject& event) {
                  const auto state = event_value(event, "TransportState");
                  if (state && success) success(dlna::play_state_for_transport_state(*state));
                },
                failure);
}

ServiceSubscriptionPtr DLNAService::subscribeMediaInfoWithSuccess(SuccessBlock success, FailureBlock failure) {
  getMediaMetaDataWithSuccess(success, failure);
  return follow(avTransportEventURL_,
                [success, host = commandHostAndPort()](const ResponseObject& event) {
                  const auto didl = event_value(event, "CurrentTrackMetaData");
                  if (didl && success) success(dlna::metadata_dictionary(*didl, host));
                },
                failure);
}

ServiceSubscriptionPtr DLNAService::subscribeVolumeWithSuccess(VolumeSuccessBlock success, FailureBlock failure) {
  getVolumeWithSuccess(success, failure);
  return follow(renderingControlEventURL_,
                [success, failure](const ResponseObject& event) {
                  const long value = valueForVolumeKey("Volume", "Master", event);
                  if (value == -1) {
                    return fail_with(failure, TellmarkErrorGeneric, "Could not find volume in subscription response");
                  }
                  if (success) success(static_cast<float>(value) / 100.0f);
                },
                failure);
}

ServiceSubscriptionPtr DLNAService::subscribeMuteWithSuccess(BoolSuccessBlock success, FailureBlock failure) {
  getMuteWithSuccess(success, failure);
  return follow(renderingControlEventURL_,
                [success, failure](const ResponseObject& event) {
                  const long value = valueForVolumeKey("Mute", "Master", event);
                  if (value == -1) {
                    return fail_with(failure, TellmarkErrorGeneric, "Could not find mute in subscription response");
                  }
                  if (success) success(value != 0);
                },
                failure);
}

long DLNAService::valueForVolumeKey(const std::string& key, const std::string& channel, const ResponseObject& event) {
  const json* instance = instance_of(event);
  if (!instance || !instance->contains(key)) return -1;
  const json& value = (*instance)[key];
  const json entries = value.is_array() ? value : json::array({value});
  for (const auto& entry : entries) {
    if (!entry.is_object() || !entry.contains("channel") || entry["channel"] != channel) continue;
    if (!entry.contains("val") || !entry["val"].is_string()) return -1;
    return dlna::integer_value(entry["val"].get<std::string>());
  }
  return -1;
}

}  // namespace pavonar::services
