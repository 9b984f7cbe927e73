#include "app/main_storyboard.h"

#include "app/casting_app_promo.h"
#include "app/intro_view_controller.h"
#include "app/settings_scenes.h"
#include "app/view_controller.h"

namespace pavonar::app {

ui::StoryboardPtr make_main_storyboard() {
  auto storyboard = std::make_shared<ui::Storyboard>(kMainStoryboardName);
  storyboard->add_scene(kRootSceneIdentifier, [] { return std::make_shared<ViewController>(); });
  storyboard->set_initial_scene(kRootSceneIdentifier);
  addCastingAppPromoScene(*storyboard);
  addSettingsScenes(*storyboard);
  addIntroScene(*storyboard);
  return storyboard;
}

}  // namespace pavonar::app
