#pragma once
// The settings and about screens in the main storyboard. The main screen opens the settings
// with perform_segue(kSettingsSegueIdentifier, sender): the destination is a navigation
// controller whose first controller is the settings screen (settingsScreenOf gives it, so
// that prepareForSegue can set its viewController). The settings screen's "About" row shows
// the about screen through kAboutSegueIdentifier; "Done" closes the settings.

#include <memory>

#include "app/settings_table_view_controller.h"
#include "platform/ui/storyboard.h"

namespace pavonar::app {

inline constexpr const char* kSettingsSegueIdentifier = "SettingsSegueId";
inline constexpr const char* kSettingsNavigationSceneIdentifier = "SettingsNavigationController";
inline constexpr const char* kSettingsSceneIdentifier = "SettingsTableViewController";
inline constexpr const char* kAboutSceneIdentifier = "AboutViewController";
inline constexpr const char* kAboutSegueIdentifier = "AboutSegueId";

// Adds the scenes and segues above; the segue to the settings starts at the root scene.
void addSettingsScenes(ui::Storyboard& storyboard);

// The settings screen that a "SettingsSegueId" segue shows, or nullptr for other segues.
std::shared_ptr<SettingsTableViewController> settingsScreenOf(const ui::StoryboardSegue& segue);

}  // namespace pavonar::app
