#pragma once
// The app's process entry: makes the Qt application, installs the Qt main loop, launches the
// Application with the app's delegate and main storyboard, runs the loop until the window
// closes, the app is told to quit or SIGINT / SIGTERM comes, then winds down in reverse.

#include <functional>
#include <string>

#include "platform/ui/application_delegate.h"
#include "platform/ui/storyboard.h"

namespace pavonar::ui {

struct ApplicationMainOptions {
  // The program's bundle (its resource folder's name), e.g. "Pavonar".
  std::string deliverable;
  // The window's title.
  std::string display_name;
  std::function<ApplicationDelegatePtr()> make_delegate;
  std::function<StoryboardPtr()> make_main_storyboard;
  // Ends the run as soon as the launch is done (the window shown), for checks in CI.
  bool quit_after_launch = false;
};

// Returns the loop's exit status.
int application_main(int argc, char** argv, const ApplicationMainOptions& options);

}  // namespace pavonar::ui
