#include "app/network_policy_alerts.h"

#include <cctype>

#include "app/access_alert_texts.h"
#include "app/check_network_policy.h"
#include "common/own_address.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace pavonar::app {
namespace {

constexpr double kNeighbourTimeout = 1.0;

const char* kNetworkError =
    "An error occurred while connecting to your local network.\n\nPlease restart your computer\nand start Pavonar "
    "again.\n\nThank you!";

}  // namespace

std::optional<std::string> neighbourAddress(const std::string& ownAddress) {
  if (ownAddress == "0.0.0.0") return std::nullopt;
  auto dot = ownAddress.rfind('.');
  std::size_t last_start = dot == std::string::npos ? 0 : dot + 1;
  std::string last = ownAddress.substr(last_start);
  if (last.empty()) return std::nullopt;
  // The leading digits; none make 0.
  long n = 0;
  for (char c : last) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000) break;
    n = n * 10 + (c - '0');
  }
  long neighbour = n == 254 ? n - 1 : n + 1;
  return ownAddress.substr(0, last_start) + std::to_string(neighbour);
}

std::shared_ptr<NetworkPolicyAlerts> NetworkPolicyAlerts::make() {
  std::shared_ptr<NetworkPolicyAlerts> alerts(new NetworkPolicyAlerts());
  std::weak_ptr<NetworkPolicyAlerts> weak = alerts;
  auto& center = foundation::NotificationCenter::default_center();
  center.add_observer_for(alerts.get(), kNetworkPolicyOK, nullptr, [weak](const foundation::Notification&) {
    if (auto self = weak.lock()) self->networkPolicyOK();
  });
  center.add_observer_for(alerts.get(), kNetworkPolicyDenied, nullptr, [weak](const foundation::Notification&) {
    if (auto self = weak.lock()) self->networkPolicyDenied();
  });
  return alerts;
}

NetworkPolicyAlerts::~NetworkPolicyAlerts() { foundation::NotificationCenter::default_center().remove_observers(this); }

void NetworkPolicyAlerts::checkNetworkPolicy(bool introductionOnScreen) {
  if (!device::platform_at_least(14)) return;
  if (introductionOnScreen) return;
  if (!foundation::UserDefaults::standard()->bool_for_key(common::kShowIntroDone)) return;
  CheckNetworkPolicy::checkWithFirstRun(false);
}

void NetworkPolicyAlerts::networkPolicyOK() {
  std::string own = addressSource_ ? addressSource_() : common::getIPAddress();
  auto neighbour = neighbourAddress(own);
  if (!neighbour) return;
  foundation::URLRequest request;
  request.url = "http://" + *neighbour;
  request.http_method = "HEAD";
  request.timeout_interval = kNeighbourTimeout;
  std::weak_ptr<NetworkPolicyAlerts> weak = weak_from_this();
  foundation::URLCompletion completion = [weak](foundation::HTTPURLResponsePtr, foundation::DataPtr,
                                                foundation::ErrorPtr error) {
    auto self = weak.lock();
    if (!self || !error) return;
    if (error->domain() != foundation::kURLErrorDomain || error->code() != foundation::kURLErrorNotConnectedToInternet)
      return;
    if (self->_isShowingNetworkPolicyNotOkPopup) return;
    self->_isShowingNetworkPolicyNotOkPopup = true;
    dispatch::dispatch_on_main([weak] {
      if (auto alerts = weak.lock()) alerts->showNetworkErrorAlert();
    });
  };
  if (requestSender_)
    requestSender_(std::move(request), std::move(completion));
  else
    foundation::url_loading::send_async(std::move(request), dispatch::main_queue(), std::move(completion));
}

void NetworkPolicyAlerts::showNetworkErrorAlert() {
  auto alert = ui::AlertView::make("Network Error", kNetworkError, weak_from_this(), "OK");
  alert->set_tag(kNetworkPolicyNotOkAlertTag);
  alert->show();
}

void NetworkPolicyAlerts::networkPolicyDenied() {
  if (_isShowingNetworkPolicyDeniedPopup) return;
  _isShowingNetworkPolicyDeniedPopup = true;
  // The desktop has no settings page for this: the alert says what refused the browse.
  auto alert = ui::AlertView::make("Local network permission", localNetworkDeniedMessage(device::flatpak_app_id()),
                                   weak_from_this(), "OK");
  alert->set_tag(kNetworkPolicyDeniedAlertTag);
  alert->show();
}

void NetworkPolicyAlerts::alertViewClickedButtonAtIndex(const ui::AlertViewPtr& alertView, long /*buttonIndex*/) {
  switch (alertView->tag()) {
    case kNetworkPolicyDeniedAlertTag:
      _isShowingNetworkPolicyDeniedPopup = false;
      return;
    case kNetworkPolicyNotOkAlertTag:
      _isShowingNetworkPolicyNotOkPopup = false;
      return;
    default:
      return;
  }
}

}  // namespace pavonar::app
