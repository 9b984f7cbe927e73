#pragma once
// The casting app's promotional screen, shown when the casting app is not installed: what
// casting adds to mirroring, the video that compares them, and the app's store sheet.

#include <memory>

#include "platform/ui/view_controller.h"

namespace pavonar::ui {
class Storyboard;
}

namespace pavonar::app {

class SupportActions;

class CastingAppPromoViewController : public ui::ViewController {
 public:
  // The support actions that open the video and the store sheet and close this screen.
  void setSupportActions(std::weak_ptr<SupportActions> actions) { actions_ = std::move(actions); }

  // What the screen's buttons do.
  void watchComparison();
  void getTheApp();
  void close();

 protected:
  void loadView() override;

 private:
  std::weak_ptr<SupportActions> actions_;
};

// Adds the screen's scene to the main storyboard.
void addCastingAppPromoScene(ui::Storyboard& storyboard);

}  // namespace pavonar::app
