#pragma once
// Every screen, alert and sheet the app can show, each with its longest real text, brought up
// in a window of a chosen size over the main storyboard's root with the app's own web
// addresses: the walk the dialog layout test and the shown-texts test go through.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/network_policy_alerts.h"
#include "app/qr_connection.h"
#include "app/sibling_apps.h"
#include "app/support_actions.h"
#include "app/view_controller.h"
#include "discovery/connectable_device.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/url_opener.h"
#include "platform/ui/window.h"
#include "support/test_support.h"

namespace pavonar::app::walk {

struct Screens;

// One screen or dialog: its name and how the test brings it up.
struct Case {
  const char* name;
  std::function<void(Screens&)> show;
};

// The sizes the window is tried at besides the phone's, a wide window and the smallest one:
// as it opens on its screen, and made as small as it lets itself be there.
constexpr ui::Size kOpened{0, 0}, kSmallestOnItsScreen{-1, -1};

// A main screen whose discovery finds the test's devices.
class ListedViewController : public ViewController {
 public:
  std::vector<discovery::ConnectableDevicePtr> devices;
  std::vector<discovery::ConnectableDevicePtr> compatibleDevices() const override { return devices; }
  void startDiscovery() override {}
};

// The main storyboard's root in a window of `size`, with the app's own web addresses.
struct Screens {
  explicit Screens(ui::Size size);
  ~Screens();

  void present(const ui::ViewControllerPtr& controller) { root->present_view_controller(controller, false); }
  void presentAlert(const std::string& title, const std::string& message, const std::vector<ui::AlertActionPtr>& actions) {
    auto alert = ui::AlertController::make(title, message);
    for (auto& action : actions) alert->add_action(action);
    present(alert);
  }
  ListedViewController& mainScreen() { return static_cast<ListedViewController&>(*root); }
  // The main screen with its title moved to the top, once `View` shows below it.
  template <class View>
  void showMainScreen() {
    mainScreen().moveTitleView();
    pavonar::test::wait_until([&] { return std::dynamic_pointer_cast<View>(mainScreen().currentView()) != nullptr; });
    mainLayer = true;
  }

  // The dialog on top once it is up: an alert view, else the top presented controller (the
  // main screen itself in its own cases).
  QWidget* topLayer();

  std::shared_ptr<ui::RecordingUrlOpener> opener = std::make_shared<ui::RecordingUrlOpener>();
  ui::Application application{opener};
  ui::StoryboardPtr storyboard;
  ui::ViewControllerPtr root;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<SupportActions> support;
  std::shared_ptr<QrConnection> qr;
  std::shared_ptr<NetworkPolicyAlerts> policy;
  std::unique_ptr<SiblingAppRouter> router;
  bool mainLayer = false;
};

// The screens and dialogs, in the order the walk shows them.
const std::vector<Case>& app_walk();

}  // namespace pavonar::app::walk
