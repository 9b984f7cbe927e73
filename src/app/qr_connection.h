#pragma once
// Connecting a Roku by the QR code its receiver channel shows: the Connect dialog, the
// camera's permission alerts, the scanner and what its result leads to (the hand-off of a
// Roku, a sibling app, or an alert). The main screen owns one and calls connect() when the
// "connect" notification comes; everything runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/receiver_qr_code.h"
#include "app/web_addresses.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/qr_code_scanner_view_controller.h"
#include "platform/ui/responder.h"
#include "platform/ui/view_controller.h"

namespace pavonar::app {

// The selection a receiver code gives, for the main screen's selection state.
struct QrSelection {
  std::string deviceID;
  std::string friendlyName;
  std::string modelName;
  // Set for a Roku to hand off; none leaves the main screen's flag as it is.
  std::optional<bool> manualConnected;
};

// What the main screen lends the QR-code connection.
struct QrConnectionHooks {
  // Sets the selection state: before handOff, and also for a refused address, which the
  // support e-mail reports.
  std::function<void(const QrSelection& selection)> setSelection;
  // The hand-off of the selection state to the broadcast (didSelectDevice2 with nothing).
  std::function<void()> handOff;
  // The Install Receiver Channel dialog.
  std::function<void(const ui::ResponderPtr& sender)> installReceiver;
  // The sibling apps' "Wrong App" alerts.
  std::function<void(const std::string& key)> appStoreSiblingBrowser;
  std::function<void()> appStoreSiblingFireTV;
  // The support menu.
  std::function<void()> questionClicked;
  // The desktop's own IPv4 address, "0.0.0.0" when it has none; common::getIPAddress when unset.
  std::function<std::string()> ownAddress;
  // Makes the scanner screen; the real one when unset.
  std::function<ui::ViewControllerPtr(std::weak_ptr<ui::QRCodeScannerDelegate> delegate)> makeScanner;
};

class QrConnection : public ui::QRCodeScannerDelegate,
                     public ui::AlertViewDelegate,
                     public std::enable_shared_from_this<QrConnection> {
 public:
  static std::shared_ptr<QrConnection> make(std::weak_ptr<ui::ViewController> mainScreen, QrConnectionHooks hooks,
                                            const WebAddresses& addresses = web_addresses());
  QrConnection(std::weak_ptr<ui::ViewController> mainScreen, QrConnectionHooks hooks, const WebAddresses& addresses);

  // The Connect dialog (or "Not connected to Wi-Fi").
  void connect(const ui::ResponderPtr& sender);
  // Checks the camera's authorisation and shows the scanner.
  void scan(const ui::ResponderPtr& sender);
  // What a scanned text leads to.
  void handleScannedText(const std::string& text);

  bool didScanResult() const { return _didScanResult; }

  void qrScannerDidScanResult(const std::shared_ptr<ui::QRCodeScannerViewController>& scanner,
                              const std::string& result) override;
  void qrScannerDidCancel(const std::shared_ptr<ui::QRCodeScannerViewController>& scanner) override;
  void alertViewClickedButtonAtIndex(const ui::AlertViewPtr& alertView, long buttonIndex) override;

 private:
  void presentOverTop(const ui::ViewControllerPtr& controller);
  void showScanner();
  void handleResult(const ui::ViewControllerPtr& scanner, const std::string& result);

  std::weak_ptr<ui::ViewController> mainScreen_;
  QrConnectionHooks hooks_;
  WebAddresses addresses_;
  bool _didScanResult = false;
};

// The Connect dialog's message.
std::string connectMessage();

}  // namespace pavonar::app
