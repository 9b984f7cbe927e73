#include "app/casting_app_promo.h"

#include "app/support_actions.h"
#include "platform/ui/sheet_panel.h"
#include "platform/ui/storyboard.h"

namespace pavonar::app {

void CastingAppPromoViewController::watchComparison() {
  if (auto actions = actions_.lock()) actions->openComparisonVideo();
}

void CastingAppPromoViewController::getTheApp() {
  if (auto actions = actions_.lock()) actions->appStoreClicked();
}

void CastingAppPromoViewController::close() { dismiss_view_controller(true); }

void CastingAppPromoViewController::loadView() {
  auto* panel = new ui::SheetPanel("castingAppPromo");
  panel->set_title("Cast with Lorivane");
  panel->set_message(
      "Mirroring shows your whole screen on the TV.\n\nTo play videos, photos and music on your Roku in full "
      "quality while you go on using your computer, cast them with Lorivane, our casting app.");
  panel->set_buttons({"Close", "Mirroring or Casting?", "Get Lorivane"}, 0);
  panel->on_click([weak = std::weak_ptr<CastingAppPromoViewController>(shared_as<CastingAppPromoViewController>())](
                      size_t index) {
    auto self = weak.lock();
    if (!self) return;
    if (index == 0) self->close();
    if (index == 1) self->watchComparison();
    if (index == 2) self->getTheApp();
  });
  set_view(std::make_shared<ui::View>(panel));
}

void addCastingAppPromoScene(ui::Storyboard& storyboard) {
  storyboard.add_scene(kCastingAppPromoSceneIdentifier, [] { return std::make_shared<CastingAppPromoViewController>(); });
}

}  // namespace pavonar::app
