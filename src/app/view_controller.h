#pragma once
// The app's root view controller, the first scene of the main storyboard. For now it shows
// an empty screen; the main screen's content builds on it.

#include "platform/ui/view_controller.h"

namespace pavonar::app {

class ViewController : public ui::ViewController {};

}  // namespace pavonar::app
