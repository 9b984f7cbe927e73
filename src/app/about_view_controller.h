#pragma once
// The about screen: the logo, the app's name and its version. Three taps in a row on the
// version switch the receiver channel between the private one and the developer one
// ("roku.dev"); the version is yellow while the developer channel is on, and says so to
// screen readers in its description.

#include <memory>

#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

namespace pavonar::app {

class AboutViewController : public ui::ViewController {
 public:
  std::shared_ptr<ui::Label> versionLabel;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void toggleDevMode();

 private:
  void showDevMode(bool dev);
};

}  // namespace pavonar::app
