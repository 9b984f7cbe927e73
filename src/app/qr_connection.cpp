#include "app/qr_connection.h"

#include "app/access_alert_texts.h"
#include "app/url_opening.h"
#include "common/own_address.h"
#include "platform/dispatch/queue.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/camera_authorization.h"

namespace pavonar::app {
namespace {

ui::AlertActionPtr action(const std::string& title, ui::AlertActionStyle style, ui::AlertAction::Handler handler = {}) {
  return ui::AlertAction::make(title, style, std::move(handler));
}

// Alert buttons of the parse's alerts, by index.
constexpr long kLearnMoreIndex = 1;
constexpr long kUpdateIndex = 2;
constexpr long kContactSupportIndex = 1;

}  // namespace

std::string connectMessage() {
  return "Please install and open the Receiver Channel on your Roku to enable screen mirroring.\n\nAfter the download "
         "completed please scan the QR Code, which is displayed in the Receiver Channel on your TV screen to connect "
         "your computer to your Roku.";
}

std::shared_ptr<QrConnection> QrConnection::make(std::weak_ptr<ui::ViewController> mainScreen, QrConnectionHooks hooks,
                                                 const WebAddresses& addresses) {
  return std::make_shared<QrConnection>(std::move(mainScreen), std::move(hooks), addresses);
}

QrConnection::QrConnection(std::weak_ptr<ui::ViewController> mainScreen, QrConnectionHooks hooks,
                           const WebAddresses& addresses)
    : mainScreen_(std::move(mainScreen)), hooks_(std::move(hooks)), addresses_(addresses) {}

void QrConnection::connect(const ui::ResponderPtr&) {
  const std::string own = hooks_.ownAddress ? hooks_.ownAddress() : common::getIPAddress();
  if (own == "0.0.0.0") {
    auto alert = ui::AlertController::make("Not connected to Wi-Fi", "Please connect to the same Wi-Fi network as your Roku.");
    alert->add_action(action("OK", ui::AlertActionStyle::cancel));
    presentOverTop(alert);
    return;
  }
  auto alert = ui::AlertController::make("Connect", connectMessage());
  std::weak_ptr<QrConnection> weak = weak_from_this();
  alert->add_action(action("Cancel", ui::AlertActionStyle::cancel));
  alert->add_action(action("Install Receiver Channel", ui::AlertActionStyle::default_style,
                           [weak](const ui::AlertActionPtr&) {
                             if (auto self = weak.lock(); self && self->hooks_.installReceiver)
                               self->hooks_.installReceiver(nullptr);
                           }));
  alert->add_action(action("Scan QR Code", ui::AlertActionStyle::default_style, [weak](const ui::AlertActionPtr&) {
    if (auto self = weak.lock()) self->scan(nullptr);
  }));
  presentOverTop(alert);
}

void QrConnection::scan(const ui::ResponderPtr&) {
  _didScanResult = false;
  auto main = mainScreen_.lock();
  if (!main) return;
  switch (ui::camera_authorization_status()) {
    case ui::CameraAuthorizationStatus::not_determined: {
      std::weak_ptr<QrConnection> weak = weak_from_this();
      ui::request_camera_access([weak](bool granted) {
        if (!granted) return;
        dispatch::dispatch_on_main([weak] {
          if (auto self = weak.lock()) self->showScanner();
        });
      });
      return;
    }
    case ui::CameraAuthorizationStatus::restricted: {
      auto alert = ui::AlertController::make("Please check parental controls for Camera", cameraRestrictedMessage());
      alert->add_action(action("OK", ui::AlertActionStyle::cancel));
      main->present_view_controller(alert, true);
      return;
    }
    case ui::CameraAuthorizationStatus::denied: {
      // The desktop has no settings page for this: the alert says what would allow the camera.
      auto alert = ui::AlertController::make(
          "Please grant permission to Camera",
          cameraDeniedMessage(ui::video_device_nodes(), device::flatpak_app_id(), device::user_name()));
      alert->add_action(action("OK", ui::AlertActionStyle::cancel));
      main->present_view_controller(alert, true);
      return;
    }
    case ui::CameraAuthorizationStatus::unavailable: {
      auto alert = ui::AlertController::make("No camera found",
                                             "Please connect a camera to scan the QR Code, which is displayed in the "
                                             "Receiver Channel on your TV screen.");
      alert->add_action(action("OK", ui::AlertActionStyle::cancel));
      main->present_view_controller(alert, true);
      return;
    }
    case ui::CameraAuthorizationStatus::authorized:
      showScanner();
      return;
  }
}

void QrConnection::showScanner() {
  auto main = mainScreen_.lock();
  if (!main) return;
  std::weak_ptr<ui::QRCodeScannerDelegate> delegate = weak_from_this();
  auto scanner = hooks_.makeScanner ? hooks_.makeScanner(delegate) : ui::QRCodeScannerViewController::make(delegate);
  main->present_view_controller(scanner, true);
}

void QrConnection::qrScannerDidScanResult(const std::shared_ptr<ui::QRCodeScannerViewController>& scanner,
                                          const std::string& result) {
  handleResult(scanner, result);
}

void QrConnection::handleResult(const ui::ViewControllerPtr& scanner, const std::string& result) {
  if (_didScanResult) return;
  _didScanResult = true;
  std::weak_ptr<QrConnection> weak = weak_from_this();
  auto parse = [weak, result] {
    if (auto self = weak.lock()) self->handleScannedText(result);
  };
  if (scanner)
    scanner->dismiss_view_controller(true, parse);
  else
    dispatch::dispatch_on_main(parse);
}

void QrConnection::qrScannerDidCancel(const std::shared_ptr<ui::QRCodeScannerViewController>& scanner) {
  if (scanner) scanner->dismiss_view_controller(true);
}

void QrConnection::handleScannedText(const std::string& text) {
  const ReceiverCode code = parseReceiverCode(text, addresses_.receiver_qr_origins);
  std::weak_ptr<ui::AlertViewDelegate> delegate = weak_from_this();
  switch (code.kind) {
    case ReceiverCode::Kind::wrong_code: {
      auto alert = ui::AlertView::make(kWrongQrCodeTitle, wrongQrCodeMessage(addresses_.maker_site), delegate, "OK",
                                       {"Learn more", "Update"});
      alert->set_tag(int(kWrongQrCodeTag));
      alert->show();
      return;
    }
    case ReceiverCode::Kind::code_error:
      ui::AlertView::make(kQrCodeErrorTitle, kQrCodeErrorMessage, delegate, "OK")->show();
      return;
    case ReceiverCode::Kind::no_address:
      return;
    case ReceiverCode::Kind::wrong_address: {
      if (hooks_.setSelection) hooks_.setSelection({code.deviceID, code.friendlyName, code.modelName, std::nullopt});
      auto alert = ui::AlertView::make(kWrongIpAddressTitle, wrongIpAddressMessage(code.deviceID), delegate, "OK",
                                       {"Contact Support"});
      alert->set_tag(int(kWrongIpAddressTag));
      alert->show();
      return;
    }
    case ReceiverCode::Kind::roku:
      if (hooks_.setSelection) hooks_.setSelection({code.deviceID, code.friendlyName, code.modelName, true});
      if (hooks_.handOff) hooks_.handOff();
      return;
    case ReceiverCode::Kind::sibling_browser:
      if (hooks_.appStoreSiblingBrowser) hooks_.appStoreSiblingBrowser(code.key);
      return;
    case ReceiverCode::Kind::sibling_fire_tv:
      if (hooks_.appStoreSiblingFireTV) hooks_.appStoreSiblingFireTV();
      return;
  }
}

void QrConnection::alertViewClickedButtonAtIndex(const ui::AlertViewPtr& alertView, long buttonIndex) {
  if (!alertView) return;
  if (alertView->tag() == kWrongQrCodeTag) {
    if (buttonIndex == kLearnMoreIndex) open_url(addresses_.maker_site);
    if (buttonIndex == kUpdateIndex) open_url(addresses_.app_store_page);
  } else if (alertView->tag() == kWrongIpAddressTag) {
    if (buttonIndex == kContactSupportIndex && hooks_.questionClicked) hooks_.questionClicked();
  }
}

void QrConnection::presentOverTop(const ui::ViewControllerPtr& controller) {
  auto main = mainScreen_.lock();
  if (!main) return;
  auto presenter = main->presented_view_controller() ? main->presented_view_controller() : main;
  presenter->present_view_controller(controller, true);
}

}  // namespace pavonar::app
