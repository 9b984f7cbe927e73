#pragma once
// The main screen's tests: a shown window whose root is the app's ViewController, devices
// made like discovery makes them (a Roku service for a simulated Roku, or none), and waits
// for the alerts the screen presents.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/device_texts.h"
#include "app/view_controller.h"
#include "discovery/connectable_device.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/transition.h"
#include "platform/ui/window.h"
#include "services/roku_test_support.h"
#include "support/test_support.h"

namespace pavonar::app::test {

struct Names {
  discovery::Text friendlyName;
  discovery::Text modelName;
  discovery::Text modelNumber;
};

// A device at `address` with those names and, unless `withRoku` is false, a Roku service.
inline discovery::ConnectableDevicePtr makeDevice(const std::string& address, const Names& names, bool withRoku = true) {
  auto description = discovery::ServiceDescription::descriptionWithAddress(address, std::string("uuid:" + address));
  description->setFriendlyName(names.friendlyName);
  description->setModelName(names.modelName);
  description->setModelNumber(names.modelNumber);
  auto device = discovery::ConnectableDevice::connectableDeviceWithDescription(description);
  if (withRoku) device->addService(services::test::roku_service_for(address));
  return device;
}

// What the device list posts when its row is chosen.
inline void postSelection(const discovery::ConnectableDevicePtr& device) {
  foundation::NotificationCenter::default_center().post(kDidSelectDeviceNotification, device,
                                                        selectionUserInfo(*device));
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_animations_enabled(false);
    controller = std::make_shared<ViewController>();
    controller->awakeFromNib();
    window = std::make_shared<ui::Window>();
    window->set_root_view_controller(controller);
    window->make_key_and_visible();
  }
  void TearDown() override {
    window->set_root_view_controller(nullptr);
    ui::set_animations_enabled(true);
  }

  // The alert that the screen presents, once it is there (nullptr after 20 s).
  ui::AlertControllerPtr waitForAlert(const std::string& title = {}) {
    ui::AlertControllerPtr alert;
    pavonar::test::wait_until(
        [&] {
          alert = std::dynamic_pointer_cast<ui::AlertController>(controller->presented_view_controller());
          return alert && !alert->is_being_presented() && (title.empty() || alert->title() == title);
        },
        std::chrono::seconds(20));
    return alert && (title.empty() || alert->title() == title) ? alert : nullptr;
  }

  // Taps `action` and waits until the alert has gone.
  void tap(const ui::AlertControllerPtr& alert, const std::string& action) {
    ASSERT_TRUE(alert->tap_action(action)) << action;
    ASSERT_TRUE(pavonar::test::wait_until([&] { return controller->presented_view_controller() != alert; }));
  }

  std::shared_ptr<ViewController> controller;
  std::shared_ptr<ui::Window> window;
};

}  // namespace pavonar::app::test
