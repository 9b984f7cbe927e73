/*
 * Registers how the settings and about screens are made and which segues lead to them, and finds
 * the settings screen inside the navigation controller that a segue shows. Each call of a factory
 * makes a new screen.
 */
#include "app/settings_scenes.h"

#include "app/about_view_controller.h"
#include "app/main_storyboard.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/show_segue.h"

namespace pavonar::app {

void addSettingsScenes(ui::Storyboard& storyboard) {
  // The storyboard holds its scene factories, so the factory refers to it without owning it.
  ui::Storyboard* board = &storyboard;
  storyboard.add_scene(kSettingsSceneIdentifier, [] { return std::make_shared<SettingsTableViewController>(); });
  // The settings scene is looked up when this factory runs, so the storyboard must still exist at
  // the same address then.
  storyboard.add_scene(kSettingsNavigationSceneIdentifier, [board] {
    return std::make_shared<ui::NavigationController>(board->instantiate_view_controller(kSettingsSceneIdentifier));
  });
  storyboard.add_scene(kAboutSceneIdentifier, [] { return std::make_shared<AboutViewController>(); });
  storyboard.add_segue(kRootSceneIdentifier, kSettingsSegueIdentifier, kSettingsNavigationSceneIdentifier);
  storyboard.add_segue(kSettingsSceneIdentifier, kAboutSegueIdentifier, kAboutSceneIdentifier,
                       ui::Storyboard::segue_class<ui::ShowSegue>());
}

std::shared_ptr<SettingsTableViewController> settingsScreenOf(const ui::StoryboardSegue& segue) {
  if (segue.identifier() != kSettingsSegueIdentifier) return nullptr;
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(segue.destination());
  // Taking front() of an empty list is undefined, so the list is checked first.
  if (!navigation || navigation->view_controllers().empty()) return nullptr;
  return std::dynamic_pointer_cast<SettingsTableViewController>(navigation->view_controllers().front());
}

}  // namespace pavonar::app
