#include "app_walk.h"

#include <QPlainTextEdit>

#include "app/access_alert_texts.h"
#include "app/devices_view.h"
#include "app/intro_view_controller.h"
#include "app/main_storyboard.h"
#include "app/not_found_view.h"
#include "app/ok_countdown.h"
#include "app/receiver_qr_code.h"
#include "app/selection_alerts.h"
#include "app/settings_scenes.h"
#include "app/web_addresses.h"
#include "common/shared_settings.h"
#include "platform/foundation/url_errors.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/store_review.h"
#include "support/accessibility_qt.h"

namespace pavonar::app::walk {

Screens::Screens(ui::Size size) {
  foundation::UserDefaults::standard()->set_bool(common::kShowIntroDone, false);
  opener->install_scheme("mailto");
  storyboard = make_main_storyboard();
  storyboard->add_scene(kRootSceneIdentifier, [] { return std::make_shared<ListedViewController>(); });
  root = storyboard->instantiate_initial_view_controller();
  window = std::make_shared<ui::Window>();
  if (size.width > 0) window->resize(size);
  QWidget* surface = window->widget();
  if (size == kSmallestOnItsScreen) window->resize({double(surface->minimumWidth()), double(surface->minimumHeight())});
  window->set_root_view_controller(root);
  window->make_key_and_visible();
}

Screens::~Screens() {
  for (auto& alert : ui::AlertView::visible_alert_views()) alert->dismiss_with_clicked_button_index(0, false);
  root->dismiss_view_controller(false);
  window->set_root_view_controller(nullptr);
}

QWidget* Screens::topLayer() {
  if (mainLayer) return root->view()->widget();
  QWidget* layer = nullptr;
  pavonar::test::wait_until([&] {
    auto alerts = ui::AlertView::visible_alert_views();
    if (!alerts.empty()) {
      layer = alerts.back()->widget();
      return true;
    }
    auto top = window->top_view_controller();
    if (top == root || top->is_being_presented()) return false;
    layer = top->view()->widget();
    return true;
  });
  return layer;
}

namespace {

discovery::ConnectableDevicePtr longNamedDevice() {
  auto description = discovery::ServiceDescription::descriptionWithAddress("192.168.100.200", std::string("uuid:long"));
  description->setFriendlyName(std::string("Living Room Streaming Stick of the Whole Family"));
  description->setModelName(std::string("Streaming Stick 4K Plus Special Edition"));
  description->setModelNumber(std::string("3821X-EU-2024"));
  return discovery::ConnectableDevice::connectableDeviceWithDescription(description);
}

// The introduction has been shown: the main screen presents nothing over itself.
void introductionSeen() {
  foundation::UserDefaults::standard()->set_bool(common::kShowIntroDone, true);
}

discovery::ConnectableDevicePtr longNamedDevice(int n) {
  auto description = discovery::ServiceDescription::descriptionWithAddress("192.168.100." + std::to_string(n),
                                                                           "uuid:long" + std::to_string(n));
  description->setFriendlyName("Living Room Streaming Stick of the Whole Family Number " + std::to_string(n));
  description->setModelName(std::string("Streaming Stick 4K Plus Special Edition"));
  description->setModelNumber(std::string("3821X-EU-2024"));
  return discovery::ConnectableDevice::connectableDeviceWithDescription(description);
}

std::shared_ptr<SupportActions> makeSupport(Screens& s) {
  SupportHooks hooks;
  hooks.selection = [] {
    SupportSelection selection;
    selection.modelName = "Streaming Stick 4K Plus Special Edition 3821X-EU-2024";
    selection.deviceID = "0.0.0.1";
    return selection;
  };
  s.support = SupportActions::make(s.root, hooks, web_addresses());
  return s.support;
}

std::shared_ptr<QrConnection> makeQr(Screens& s, std::string ownAddress) {
  QrConnectionHooks hooks;
  hooks.ownAddress = [ownAddress] { return ownAddress; };
  s.qr = QrConnection::make(s.root, hooks, web_addresses());
  return s.qr;
}

std::string qrOrigin() {
  auto origins = web_addresses().receiver_qr_origins;
  return origins.empty() ? "https://example.com" : origins.front();
}

ui::AlertActionPtr act(const char* title, ui::AlertActionStyle style = ui::AlertActionStyle::default_style) {
  return ui::AlertAction::make(title, style);
}

}  // namespace

const std::vector<Case>& app_walk() {
  using ui::AlertActionStyle;
  static const std::vector<Case> all = {
      {"first screen", [](Screens& s) {
         introductionSeen();
         s.mainLayer = true;
       }},
      {"device list", [](Screens& s) {
         introductionSeen();
         for (int n = 1; n <= 12; ++n) s.mainScreen().devices.push_back(longNamedDevice(n));
         s.showMainScreen<DevicesView>();
       }},
      {"no device found", [](Screens& s) {
         introductionSeen();
         s.showMainScreen<NotFoundView>();
       }},
      {"picker", [](Screens& s) {
         introductionSeen();
         s.mainScreen()._friendlyName = "Living Room Streaming Stick of the Whole Family in the Big House";
         s.showMainScreen<NotFoundView>();
         s.mainScreen().showPickerView();
       }},
      {"countdown with the PIN address", [](Screens& s) {
         auto ok = act(OkCountdown::initialTitle().c_str(), AlertActionStyle::cancel);
         ok->set_enabled(false);
         s.presentAlert(selection_alerts::kAddChannel,
                        selection_alerts::addChannelSecondMessage(web_addresses().roku_pin_settings_page), {ok});
       }},
      {"add channel", [](Screens& s) {
         s.presentAlert(selection_alerts::kAddChannel, selection_alerts::addChannelFirstMessage(),
                        {act("Cancel", AlertActionStyle::cancel), act("Add channel")});
       }},
      {"install receiver channel", [](Screens& s) {
         s.presentAlert(selection_alerts::kInstallReceiver, selection_alerts::installReceiverMessage(),
                        {act("Kestrav"), act("Roku Channel Store"), act("Back", AlertActionStyle::cancel)});
       }},
      {"device not supported", [](Screens& s) {
         s.presentAlert(selection_alerts::kDeviceNotSupported,
                        selection_alerts::deviceNotSupportedMessage(*longNamedDevice(), web_addresses().roku_home_page),
                        {act("OK", AlertActionStyle::cancel)});
       }},
      {"install failed: network access", [](Screens& s) {
         s.presentAlert(selection_alerts::kInstallFailed, selection_alerts::networkAccessMessage(*longNamedDevice()),
                        {act("OK", AlertActionStyle::cancel)});
       }},
      {"launch failed", [](Screens& s) {
         s.presentAlert(selection_alerts::kLaunchFailed, selection_alerts::contactSupportMessage(*longNamedDevice()),
                        {act("OK", AlertActionStyle::cancel)});
       }},
      {"support menu", [](Screens& s) { makeSupport(s)->questionClicked(); }},
      {"store sheet", [](Screens& s) { makeSupport(s)->appStoreClicked(); }},
      {"share on facebook", [](Screens& s) { makeSupport(s)->facebookClicked(); }},
      {"link that nothing takes", [](Screens& s) {
         s.opener->refuse_opens(true);
         makeSupport(s)->youtubeClicked();
       }},
      {"casting app", [](Screens& s) { makeSupport(s)->appStorePreviewClicked(); }},
      {"support e-mail", [](Screens& s) { makeSupport(s)->sendSupportEmail(); }},
      {"support e-mail no mail program took", [](Screens& s) {
         s.opener->refuse_opens(true);
         makeSupport(s)->sendSupportEmail();
         auto composer = std::dynamic_pointer_cast<ui::MailComposeViewController>(s.root->presented_view_controller());
         composer->tap_send();
         pavonar::test::wait_until([&] { return composer->status_text().starts_with("No mail program"); });
       }},
      {"discard the message", [](Screens& s) {
         makeSupport(s)->sendSupportEmail();
         auto composer = std::dynamic_pointer_cast<ui::MailComposeViewController>(s.root->presented_view_controller());
         composer->view()->widget()->findChild<QPlainTextEdit*>()->setPlainText("It stutters.");
         composer->tap_cancel();
       }},
      {"no mail program", [](Screens& s) {
         s.opener->remove_scheme("mailto");
         makeSupport(s)->sendSupportEmail();
       }},
      {"camera permission", [](Screens& s) {
         s.presentAlert("Please grant permission to Camera",
                        cameraDeniedMessage({"/dev/video0", "/dev/video1"}, std::nullopt, "alice"),
                        {act("OK", AlertActionStyle::cancel)});
       }},
      {"connect dialog", [](Screens& s) { makeQr(s, "192.168.1.10")->connect(nullptr); }},
      {"not connected to Wi-Fi", [](Screens& s) { makeQr(s, "0.0.0.0")->connect(nullptr); }},
      {"wrong IP address", [](Screens& s) {
         makeQr(s, "192.168.1.10")
             ->handleScannedText(qrOrigin() + "/download9?rokuIP=0.0.0.1&n=Living%20Room&m=Streaming%20Stick");
       }},
      {"QR code error", [](Screens& s) { makeQr(s, "192.168.1.10")->handleScannedText(qrOrigin() + "/download9"); }},
      {"wrong QR code", [](Screens& s) { makeQr(s, "192.168.1.10")->handleScannedText("https://elsewhere.example.org/x"); }},
      {"local network permission", [](Screens& s) {
         s.policy = NetworkPolicyAlerts::make();
         s.policy->networkPolicyDenied();
       }},
      {"network error", [](Screens& s) {
         s.policy = NetworkPolicyAlerts::make();
         s.policy->setAddressSource([] { return std::string("192.168.1.10"); });
         s.policy->setRequestSender([](foundation::URLRequest, foundation::URLCompletion completion) {
           completion(nullptr, nullptr,
                      foundation::Error::make(foundation::kURLErrorDomain, foundation::kURLErrorNotConnectedToInternet));
         });
         s.policy->networkPolicyOK();
       }},
      {"sibling app", [](Screens& s) {
         s.router = std::make_unique<SiblingAppRouter>(s.root, std::weak_ptr<ui::StoreProductViewControllerDelegate>(),
                                                       web_addresses());
         s.router->appStoreSiblingFireTV();
       }},
      {"review request", [](Screens&) {
         ui::reset_review_requests_for_testing();
         ui::request_review("Pavonar+", web_addresses().review_page);
       }},
      {"settings", [](Screens& s) { s.root->perform_segue(kSettingsSegueIdentifier, s.root); }},
      {"about", [](Screens& s) {
         s.root->perform_segue(kSettingsSegueIdentifier, s.root);
         pavonar::test::wait_until([&] {
           auto nav = std::dynamic_pointer_cast<ui::NavigationController>(s.root->presented_view_controller());
           return nav && !nav->is_being_presented() &&
                  pavonar::test::press_accessible(pavonar::test::find_accessible(nav->view()->widget(), "About", QAccessible::ListItem));
         });
       }},
      {"introduction", [](Screens& s) { showIntro(s.root, {}); }},
  };
  return all;
}

}  // namespace pavonar::app::walk
