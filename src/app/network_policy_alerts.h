#pragma once
// The main screen's side of the local-network check. It observes the check's two
// notifications while it lives: on "networkPolicyDenied" it asks the user to grant the
// permission (alert 118: it says what refused the browse and what would allow it; "OK"); on "networkPolicyOK" it
// sends one HEAD request to the neighbouring address and, when that fails because this
// machine has no network connection (-1009), asks the user to restart (alert 122). Each
// alert is shown once until its button is tapped. The main screen owns one and calls
// checkNetworkPolicy() whenever the app becomes active. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/url_loading.h"
#include "platform/ui/alert_view.h"

namespace pavonar::app {

class NetworkPolicyAlerts : public ui::AlertViewDelegate, public std::enable_shared_from_this<NetworkPolicyAlerts> {
 public:
  static constexpr int kNetworkPolicyDeniedAlertTag = 118;
  static constexpr int kNetworkPolicyNotOkAlertTag = 122;

  static std::shared_ptr<NetworkPolicyAlerts> make();
  ~NetworkPolicyAlerts() override;

  // On every activation: a probe, except before platform level 14, while the introduction
  // is what the main screen presents, and until the introduction has been shown once.
  void checkNetworkPolicy(bool introductionOnScreen);

  void networkPolicyOK();
  void networkPolicyDenied();
  void alertViewClickedButtonAtIndex(const ui::AlertViewPtr& alertView, long buttonIndex) override;

  bool isShowingNetworkPolicyDeniedPopup() const { return _isShowingNetworkPolicyDeniedPopup; }
  bool isShowingNetworkPolicyNotOkPopup() const { return _isShowingNetworkPolicyNotOkPopup; }

  // For tests: where the own address comes from, and how the neighbour request is sent.
  using AddressSource = std::function<std::string()>;
  using RequestSender = std::function<void(foundation::URLRequest, foundation::URLCompletion)>;
  void setAddressSource(AddressSource source) { addressSource_ = std::move(source); }
  void setRequestSender(RequestSender sender) { requestSender_ = std::move(sender); }

 private:
  NetworkPolicyAlerts() = default;
  void showNetworkErrorAlert();

  bool _isShowingNetworkPolicyDeniedPopup = false;
  bool _isShowingNetworkPolicyNotOkPopup = false;
  AddressSource addressSource_;
  RequestSender requestSender_;
};

// The address next to `ownAddress` on its network: the last number plus one (254 gives
// 253); none for "0.0.0.0" or an address ending in a dot.
std::optional<std::string> neighbourAddress(const std::string& ownAddress);

}  // namespace pavonar::app
