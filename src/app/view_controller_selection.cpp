// ViewController: the selection of a device from the list, the receiver channel's
// installation and the hand-off to the broadcast.

#include <memory>

#include "app/device_texts.h"
#include "app/ok_countdown.h"
#include "app/rebranded_roku.h"
#include "app/selection_alerts.h"
#include "app/url_opening.h"
#include "app/view_controller.h"
#include "app/web_addresses.h"
#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/log/log.h"
#include "services/ecp_key.h"
#include "services/roku_service.h"

namespace pavonar::app {
namespace {

using discovery::ConnectableDevicePtr;
using ui::AlertAction;
using ui::AlertActionPtr;
using ui::AlertActionStyle;
using ui::AlertController;

// What every later step of one selection run keeps: the Roku service, the notification, the
// device, the channel id of this run, and the view controller (weakly: when it is gone, a
// pending step does nothing).
struct Installation {
  std::shared_ptr<services::RokuService> service;
  foundation::Notification notification;
  ConnectableDevicePtr device;
  std::string channelId;
  std::weak_ptr<ViewController> controller;
};
using InstallationPtr = std::shared_ptr<Installation>;

ui::AlertControllerPtr okAlert(const std::string& title, const std::string& message) {
  auto alert = AlertController::make(title, message);
  alert->add_action(AlertAction::make("OK", AlertActionStyle::cancel));
  return alert;
}

void showAlert(const InstallationPtr& run, const std::string& title, const std::string& message) {
  if (auto controller = run->controller.lock()) controller->presentAlert(okAlert(title, message));
}

void showInstallFailed(const InstallationPtr& run) {
  showAlert(run, selection_alerts::kInstallFailed, selection_alerts::contactSupportMessage(*run->device));
}

// "OK" after the countdown: Home takes the TV back from the store, then everything again.
void sendHome(const InstallationPtr& run) {
  run->service->sendKeyCode(
      services::EcpKeyHome,
      [run](const discovery::ResponseObject&) {
        if (auto controller = run->controller.lock()) controller->didSelectDevice(run->notification);
      },
      [run](const discovery::ErrorPtr&) { showInstallFailed(run); });
}

// The second "Add Channel" alert: the code is entered on the TV while the button counts down.
void showEnterCode(const InstallationPtr& run) {
  auto controller = run->controller.lock();
  if (!controller) return;
  auto alert = AlertController::make(selection_alerts::kAddChannel,
                                     selection_alerts::addChannelSecondMessage(web_addresses().roku_pin_settings_page));
  auto ok = AlertAction::make(OkCountdown::initialTitle(), AlertActionStyle::cancel,
                              [run](const AlertActionPtr&) { sendHome(run); });
  ok->set_enabled(false);
  alert->add_action(ok);
  controller->presentAlert(alert);
  OkCountdown::start(ok);
}

// "Add channel": Select presses the store page's button on the TV.
void sendSelect(const InstallationPtr& run) {
  run->service->sendKeyCode(
      services::EcpKeySelect, [run](const discovery::ResponseObject&) { showEnterCode(run); },
      [run](const discovery::ErrorPtr&) { showInstallFailed(run); });
}

void install(const InstallationPtr& run) {
  run->service->installApp(
      run->channelId,
      [run](const discovery::LaunchSessionPtr&) {
        auto controller = run->controller.lock();
        if (!controller) return;
        auto alert = AlertController::make(selection_alerts::kAddChannel, selection_alerts::addChannelFirstMessage());
        alert->add_action(AlertAction::make("Cancel", AlertActionStyle::cancel));
        alert->add_action(AlertAction::make("Add channel", AlertActionStyle::default_style,
                                            [run](const AlertActionPtr&) { sendSelect(run); }));
        controller->presentAlert(alert);
      },
      [run](const discovery::ErrorPtr& error) {
        showAlert(run, selection_alerts::kInstallFailed,
                  selection_alerts::installFailureMessage(*run->device, error));
      });
}

// Any failure of the check, a Roku that cannot be reached included, counts as a missing
// channel.
void checkChannel(const InstallationPtr& run) {
  run->service->hasAppWithId(
      run->channelId,
      [run](const discovery::AppInfoPtr&) {
        if (auto controller = run->controller.lock()) controller->didSelectDevice2(&run->notification);
      },
      [run](const discovery::ErrorPtr&) { install(run); });
}

}  // namespace

std::string ViewController::receiverChannelId() {
  return foundation::UserDefaults::suite(common::kSuiteName)->bool_for_key(common::kDev) ? "dev" : "518207";
}

void ViewController::presentAlert(const ui::AlertControllerPtr& alert) { present_view_controller(alert, true); }

void ViewController::didSelectDevice(const foundation::Notification& notification) {
  auto device = std::static_pointer_cast<discovery::ConnectableDevice>(notification.object);
  if (!device) return;

  const auto& info = notification.user_info;
  auto text = [&info](const char* key) {
    if (!info.is_object() || !info.contains(key) || !info[key].is_string()) return std::string();
    return info[key].get<std::string>();
  };
  _deviceID = text(kDeviceIDKey);
  _friendlyName = text(kFriendlyNameKey);
  _modelName = text(kModelNameKey);
  _manualConnected = false;

  const auto services = device->services();
  if (!services.empty() && services.front()->serviceName() == "DIAL") {
    if (routeSiblingDevice) routeSiblingDevice(device, _friendlyName);
    return;
  }

  if (isRebrandedRoku(device->modelName().value_or(""), device->friendlyName().value_or(""))) {
    presentAlert(okAlert(selection_alerts::kDeviceNotSupported,
                         selection_alerts::deviceNotSupportedMessage(*device, web_addresses().roku_home_page)));
    return;
  }

  const std::string channelId = receiverChannelId();
  // Only a Roku service can be switched on and asked for channels; any other first service
  // ends like a device without services.
  auto roku = services.empty() ? nullptr : std::dynamic_pointer_cast<services::RokuService>(services.front());
  if (!roku) {
    presentAlert(okAlert(selection_alerts::kLaunchFailed, selection_alerts::contactSupportMessage(*device)));
    return;
  }

  auto run = std::make_shared<Installation>(
      Installation{roku, notification, device, channelId, shared_as<ViewController>()});
  // A Roku that does not take PowerOn may still be on: the check follows either way.
  roku->sendKeyCode(
      services::EcpKeyPowerOn, [run](const discovery::ResponseObject&) { checkChannel(run); },
      [run](const discovery::ErrorPtr&) { checkChannel(run); });
}

void ViewController::didSelectDevice2(const foundation::Notification* notification) {
  (void)notification;
  auto defaults = foundation::UserDefaults::suite(common::kSuiteName);
  defaults->set_string(common::kDeviceID, _deviceID);
  defaults->set_string(common::kFriendlyName, _friendlyName);
  defaults->set_string(common::kModelName, _modelName);
  defaults->set_bool(common::kManualConnected, _manualConnected);
  defaults->synchronize();
  showPickerViewOrGuideView();
}

void ViewController::installReceiver(const ui::ResponderPtr& sender) {
  (void)sender;
  auto alert = AlertController::make(selection_alerts::kInstallReceiver, selection_alerts::installReceiverMessage());
  std::weak_ptr<ViewController> weak = shared_as<ViewController>();
  std::weak_ptr<AlertController> dialog = alert;
  alert->add_action(
      AlertAction::make("Kestrav", AlertActionStyle::default_style, [weak, dialog](const AlertActionPtr&) {
        if (auto self = weak.lock(); self && self->appStoreRemoteHook) self->appStoreRemoteHook(dialog.lock());
      }));
  alert->add_action(
      AlertAction::make("Roku Channel Store", AlertActionStyle::default_style, [weak](const AlertActionPtr&) {
        // The Connect dialog comes back once the page has opened; when nothing took its
        // address, this dialog comes back after the notice.
        open_url_then(
            web_addresses().receiver_channel_store_page,
            [weak] {
              if (auto self = weak.lock(); self && self->connectHook) self->connectHook();
            },
            [weak] {
              if (auto self = weak.lock()) self->installReceiver(nullptr);
            });
      }));
  alert->add_action(AlertAction::make("Back", AlertActionStyle::cancel, [weak](const AlertActionPtr&) {
    if (auto self = weak.lock(); self && self->connectHook) self->connectHook();
  }));
  presentAlert(alert);
}

}  // namespace pavonar::app
