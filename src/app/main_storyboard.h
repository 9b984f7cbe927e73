#pragma once
// The app's main storyboard: its scenes and segues. The root view controller is its initial
// scene.

#include "platform/ui/storyboard.h"

namespace pavonar::app {

inline constexpr const char* kMainStoryboardName = "Main";
inline constexpr const char* kRootSceneIdentifier = "ViewController";

ui::StoryboardPtr make_main_storyboard();

}  // namespace pavonar::app
