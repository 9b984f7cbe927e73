#pragma once
// The app's process entry: makes the Qt application, installs the Qt main loop, launches the
// Application with the app's delegate and main storyboard, runs the loop until the window
// closes, the app is told to quit or SIGINT / SIGTERM comes, then winds down in reverse.
//
// When Qt cannot start any platform plugin (none installed for this desktop, or no display
// it can reach), Qt says why and would abort the process with advice to reinstall; the run
// ends instead with the program's own words and status.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/application_delegate.h"
#include "platform/ui/storyboard.h"

namespace pavonar::ui {

// What Qt said of its platform plugins when none could start.
struct NoPlatform {
  std::vector<std::string> not_found;  // the plugins asked for that are not installed
  std::vector<std::string> available;  // the plugins that are installed
};

struct ApplicationMainOptions {
  // The program's bundle (its resource folder's name), e.g. "Pavonar".
  std::string deliverable;
  // The window's title.
  std::string display_name;
  std::function<ApplicationDelegatePtr()> make_delegate;
  std::function<StoryboardPtr()> make_main_storyboard;
  // Ends the run as soon as the launch is done (the window shown), for checks in CI.
  bool quit_after_launch = false;
  // The words said on stderr, after Qt's own lines on what failed, when no platform plugin
  // starts; the process then ends with `no_platform_status`.
  std::function<std::string(const NoPlatform&)> no_platform_problem;
  int no_platform_status = 2;
};

// Returns the loop's exit status.
int application_main(int argc, char** argv, const ApplicationMainOptions& options);

}  // namespace pavonar::ui
