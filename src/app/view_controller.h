#pragma once
// The app's root view controller, the first scene of the main storyboard.
//
// Device selection: a "didSelectDevice" notification (posted by the device list) runs the
// selection of that device: devices of other makers go to the sibling apps, rebranded Rokus
// are refused, then the Roku is switched on, its receiver channel looked for and, when it is
// missing, installed with the person's help (the store page, "Add channel", the code, the
// countdown, "OK", Home, and the check again). A Roku with the channel is handed to the
// broadcast (the four device keys of the shared settings) and the broadcast picker is shown.
// Every step waits for the Roku on the main queue; nothing blocks the main thread.
//
// The main screen: a title that moves to the top once (10 s after loading, at the first
// device found, or without a network address), then a content area with the device list,
// the not-found view or, after a hand-off, the broadcast picker (also when the app opens while
// a broadcast runs, for the Roku of the shared settings). While a broadcast runs the
// picker keeps its Stop: when discovery loses the chosen Roku the picker stays and says the
// Roku is not answering (a return to the foreground without an own address leaves it too);
// the list comes back when the broadcast ends while the Roku is still lost.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/network_policy_alerts.h"
#include "app/sibling_apps.h"
#include "app/support_actions.h"
#include "discovery/connectable_device.h"
#include "discovery/discovery_manager.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/alert_controller.h"
#include "platform/replaykit/broadcast_launcher.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/view_controller.h"

class QLabel;
class QPushButton;
class QWidget;

namespace pavonar::app {

class QrConnection;

class ViewController : public ui::ViewController, public discovery::DiscoveryManagerDelegate {
 public:
  ViewController();
  ~ViewController() override;

  // Registers the observers of the application's state and of the app's notifications.
  void awakeFromNib() override;
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  bool canBecomeFirstResponder() const override { return true; }

  // --- The main screen.
  // Presents the introduction once (the storyboard's "IntroViewControllerId").
  void showIntro();
  // The one-time move of the title to the top, then the device list or the not-found view.
  void moveTitleView();
  void check();
  void showDevicesView();
  void showNotFoundView();
  void showPickerView();
  void setCurrentView(const ui::ViewPtr& view);
  ui::ViewPtr currentView() const { return currentView_; }
  void disconnectClicked(const ui::ResponderPtr& sender);
  void settingsClicked(const ui::ResponderPtr& sender);
  void prepareForSegue(const std::shared_ptr<ui::StoryboardSegue>& segue, const ui::ResponderPtr& sender) override;
  void updateUI();
  void applicationDidBecomeActiveNotification();
  void applicationWillEnterForegroundNotification();
  void applicationDidEnterBackgroundNotification() {}
  void requestReview();
  // The picker's broadcast has ended: while its Roku is not answering, back to the list.
  void broadcastEnded();
  // A broadcast runs (started here or elsewhere).
  bool broadcastRuns() const;
  // The support menu, store links and their sheets.
  const std::shared_ptr<SupportActions>& supportActions() const { return supportActions_; }

  // What discovery reports (main thread).
  void discoveryManagerDidFindDevice(const discovery::DiscoveryManagerPtr& manager,
                                     const discovery::ConnectableDevicePtr& device) override;
  void discoveryManagerDidLoseDevice(const discovery::DiscoveryManagerPtr& manager,
                                     const discovery::ConnectableDevicePtr& device) override;
  void discoveryManagerDidUpdateDevice(const discovery::DiscoveryManagerPtr& manager,
                                       const discovery::ConnectableDevicePtr& device) override;

  // The shared discovery manager, once the view has loaded.
  discovery::DiscoveryManagerPtr discoveryManager;

  // The found devices that the list shows, in the discovery's order.
  virtual std::vector<discovery::ConnectableDevicePtr> compatibleDevices() const;
  // Starts discovery (the introduction's Setup step also calls it).
  virtual void startDiscovery();

  // The picker's broadcast process, one for the app's life.
  std::shared_ptr<replaykit::BroadcastLauncher> broadcastLauncher() const { return broadcastLauncher_; }
  void setBroadcastLauncher(std::shared_ptr<replaykit::BroadcastLauncher> launcher) {
    broadcastLauncher_ = std::move(launcher);
  }

  bool moveDone() const { return _moveDone; }
  bool titleAtTop() const { return titleAtTop_; }

  // Parts of the screen (owned by the view tree).
  QLabel* titleLabel = nullptr;
  QLabel* subtitleLabel = nullptr;
  QLabel* logoImageView = nullptr;
  QWidget* menuView = nullptr;
  QWidget* searchView = nullptr;
  QWidget* socialView = nullptr;
  QPushButton* disconnectButton = nullptr;
  QPushButton* settingsButton = nullptr;
  ui::ViewPtr contentView;

  // --- Device selection.
  // Runs the selection of the notification's device (its object), from the start.
  void didSelectDevice(const foundation::Notification& notification);
  // Hands the selection state to the broadcast (shared settings) and shows the picker.
  // `notification` is the selection's, or none for a device given by QR code.
  void didSelectDevice2(const foundation::Notification* notification);
  // The dialog that explains how to install the receiver channel by hand.
  void installReceiver(const ui::ResponderPtr& sender);
  // The receiver channel's id: "dev" while the developer switch is on, else "518207".
  static std::string receiverChannelId();

  // Puts the broadcast picker into the content area.
  void showPickerViewOrGuideView();

  // --- Connecting by QR code.
  // Checks the camera's authorisation and shows the QR-code scanner (the Connect dialog's
  // "Scan QR Code").
  void scan(const ui::ResponderPtr& sender);

  // Presents `alert` animated on this controller.
  void presentAlert(const ui::AlertControllerPtr& alert);

  // Selection state (main thread only): the chosen Roku's address, friendly name and model
  // text, and whether it came from a QR code.
  std::string _deviceID;
  std::string _friendlyName;
  std::string _modelName;
  bool _manualConnected = false;

  // Where the screen leads to other parts of the app. awakeFromNib wires the sibling-app
  // routing of devices of other makers, the remote-control app ("Kestrav" in the
  // installation dialog), the review request and the local-network check; tests may replace
  // them, as well as the QR-code connection's Connect dialog.
  std::function<void(const discovery::ConnectableDevicePtr& device, const std::string& friendlyName)>
      routeSiblingDevice;
  std::function<void(const ui::ResponderPtr& sender)> appStoreRemoteHook;
  std::function<void()> connectHook;
  // The local-network check that runs each time the app becomes active.
  std::function<void()> checkNetworkPolicyHook;
  // The review request that follows a press on the picker's button.
  std::function<void()> requestReviewHook;

 private:
  void registerObservers();
  void finishTitleMove();
  void showListOrNotFound();
  void showRunningBroadcast();
  bool isChosen(const discovery::ConnectableDevicePtr& device) const;
  template <class ViewClass>
  std::shared_ptr<ViewClass> current() const {
    return std::dynamic_pointer_cast<ViewClass>(currentView_);
  }

  void wireOtherScreens();

  bool observersRegistered_ = false;
  std::shared_ptr<SupportActions> supportActions_;
  std::unique_ptr<SiblingAppRouter> siblingApps_;
  std::shared_ptr<NetworkPolicyAlerts> networkPolicyAlerts_;
  std::shared_ptr<QrConnection> qrConnection_;
  bool _moveDone = false;
  bool titleAtTop_ = false;
  ui::ViewPtr currentView_;
  QWidget* topSpace_ = nullptr;
  std::shared_ptr<replaykit::BroadcastLauncher> broadcastLauncher_;
};

}  // namespace pavonar::app
