#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include <string>
#include <vector>

#include "app/device_picker_screen.h"
#include "discovery/discovery_manager.h"
#include "discovery/service_description.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/transition.h"
#include "platform/ui/window.h"
#include "support/accessibility_qt.h"
#include "support/test_support.h"

namespace pavonar::app {
namespace {

using test::wait_until;

discovery::ConnectableDevicePtr device(const std::string& name, const std::string& address) {
  auto description = discovery::ServiceDescription::descriptionWithAddress(address, "uuid:" + address);
  description->setFriendlyName(name);
  return discovery::ConnectableDevice::connectableDeviceWithDescription(description);
}

struct Choices : discovery::DevicePickerDelegate {
  std::vector<std::string> events;
  void devicePickerDidSelectDevice(const discovery::DevicePickerPtr&, const discovery::ConnectableDevicePtr& d) override {
    events.push_back("select " + *d->friendlyName());
  }
  void devicePickerDidCancelWithError(const discovery::DevicePickerPtr&, const foundation::ErrorPtr&) override {
    events.push_back("cancel");
  }
};

class DevicePickerScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_animations_enabled(false);
    presenter = std::make_shared<DevicePickerScreenPresenter>();
    discovery::DevicePicker::setPresenter(presenter);
    root = std::make_shared<ui::ViewController>();
    window = std::make_shared<ui::Window>();
    window->set_root_view_controller(root);
    window->make_key_and_visible();
    picker = discovery::DevicePicker::make();
    choices = std::make_shared<Choices>();
    picker->setDelegate(choices);
    picker->discoveryManagerDidFindDevice(nullptr, device("Living Room", "10.0.0.1"));
    picker->discoveryManagerDidFindDevice(nullptr, device("Den", "10.0.0.2"));
  }
  void TearDown() override {
    discovery::DevicePicker::setPresenter(nullptr);
    ui::set_animations_enabled(true);
  }
  QAccessibleInterface* element(const std::string& name, QAccessible::Role role) {
    return test::find_accessible(window->widget(), name, role);
  }

  std::shared_ptr<DevicePickerScreenPresenter> presenter;
  ui::ViewControllerPtr root;
  std::shared_ptr<ui::Window> window;
  discovery::DevicePickerPtr picker;
  std::shared_ptr<Choices> choices;
};

TEST_F(DevicePickerScreen, TheTableListsTheDevicesAndARowChoosesOneAndCloses) {
  picker->showPicker(nullptr);
  ASSERT_TRUE(wait_until([&] { return element("Living Room", QAccessible::ListItem) != nullptr; }));
  EXPECT_NE(element("Pick a device", QAccessible::StaticText), nullptr);
  // While it is shown, its bar's right end spins: the picker is still looking.
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(presenter->shown());
  ASSERT_TRUE(navigation);
  auto spinner = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(navigation->navigation_bar()->right_view());
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->is_animating());
  EXPECT_TRUE(spinner->widget()->isVisible());
  EXPECT_EQ(spinner->color(), ui::Color::gray());
  EXPECT_NE(test::find_accessible(window->widget(), "Searching for devices"), nullptr);
  ASSERT_TRUE(test::press_accessible(element("Living Room", QAccessible::ListItem)));
  ASSERT_TRUE(wait_until([&] { return choices->events.size() == 2 && !root->presented_view_controller(); }));
  EXPECT_EQ(choices->events, (std::vector<std::string>{"select Living Room", "cancel"}));
}

TEST_F(DevicePickerScreen, CancelClosesTheTableAndTheSheetOffersEveryDevice) {
  picker->showPicker(nullptr);
  ASSERT_TRUE(wait_until([&] { return element("Cancel", QAccessible::Button) != nullptr; }));
  ASSERT_TRUE(test::press_accessible(element("Cancel", QAccessible::Button)));
  ASSERT_TRUE(wait_until([&] { return choices->events == std::vector<std::string>{"cancel"}; }));
  ASSERT_TRUE(wait_until([&] { return !root->presented_view_controller(); }));

  picker->showActionSheet(nullptr);
  auto sheet = std::dynamic_pointer_cast<ui::AlertController>(root->presented_view_controller());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->action_titles(), (std::vector<std::string>{"Den", "Living Room", "Cancel"}));
  ASSERT_TRUE(sheet->tap_action("Den"));
  ASSERT_TRUE(wait_until([&] { return choices->events.size() == 2; }));
  EXPECT_EQ(choices->events.back(), "select Den");
}

}  // namespace
}  // namespace pavonar::app
