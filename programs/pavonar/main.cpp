// pavonar: the desktop app. Wiring only: the options, then the application's run with the
// app's delegate and main storyboard.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/app_delegate.h"
#include "app/app_info.h"
#include "app/device_picker_screen.h"
#include "app/main_storyboard.h"
#include "app/no_platform_text.h"
#include "app/pairing_code_alert.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/log/log.h"
#include "platform/net/interface_addresses.h"
#include "platform/ui/application_main.h"
#include "services/service_classes.h"

namespace {

constexpr int kExitCannotStart = 2;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "Usage: pavonar [--quit-after-launch] [--verbose]\n"
    "\n"
    "Mirrors this desktop's screen and sound to a Roku on the same network.\n"
    "\n"
    "  --quit-after-launch  start, write the first-run settings, show the window, then quit\n"
    "  --verbose            show every log line, also of the broadcasts it starts, not only\n"
    "                       warnings and failures (also PAVONAR_VERBOSE=1); the full log is\n"
    "                       always kept in ~/.local/state/pavonar/pavonar.log ($XDG_STATE_HOME)\n"
    "  --help               show this text\n"
    "\n"
    "Qt options such as -platform offscreen are accepted too.\n"
    "PAVONAR_HOME=DIR keeps settings, documents and the log under DIR.\n"
    "PAVONAR_INTERFACE=NAME uses that network interface for this machine's address.\n"
    "The window needs Qt's platform plugin for the desktop: on Wayland, Debian's qt6-wayland.\n"
    "Exit status: 0 when the app ended normally, 2 when it cannot start (also when no Qt\n"
    "platform plugin can open its window; it says what to install or which display it\n"
    "cannot reach), 64 on bad usage.\n";

struct Options {
  bool quit_after_launch = false;
  bool verbose = false;
};

// Takes our options out of argv and leaves the rest (Qt's) for QApplication.
Options parse_options(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--quit-after-launch") {
      options.quit_after_launch = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      std::fprintf(stderr, "pavonar: unknown option '%s'\n\n%s", argv[i], kUsage);
      std::exit(kExitUsage);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  // The broadcasts the app starts inherit the environment, and so the verbosity.
  if (options.verbose) setenv("PAVONAR_VERBOSE", "1", 1);
  pavonar::log::set_up_program("pavonar", pavonar::log::verbose_from_environment(),
                               pavonar::foundation::paths::state_dir());
  if (auto problem = pavonar::net::chosen_interface_problem()) {
    std::fprintf(stderr, "pavonar: %s\n", problem->c_str());
    return kExitCannotStart;
  }
  // The app runs without its resources, but the person who started it should know why.
  if (auto missing = pavonar::foundation::Bundle::missing_report(
          "pavonar", pavonar::app::kDeliverable, PAVONAR_BUNDLE_FILES,
          "the app's links, pictures and guide stay empty and analytics stays off"))
    pavonar::log::warning("%s", missing->c_str());
  // Discovery looks its default services up by class name.
  pavonar::services::register_service_classes();
  // The device layer's picker shows itself through the app's screens.
  pavonar::discovery::DevicePicker::setPresenter(std::make_shared<pavonar::app::DevicePickerScreenPresenter>());
  // A TV's code-entry pairing asks for the code in an alert.
  pavonar::services::PairingAlertPresenter::setShared(std::make_shared<pavonar::app::PairingCodeAlertPresenter>());
  return pavonar::ui::application_main(
      argc, argv,
      {.deliverable = pavonar::app::kDeliverable,
       .display_name = pavonar::app::kDisplayName,
       .make_delegate = [] { return std::make_shared<pavonar::app::AppDelegate>(); },
       .make_main_storyboard = pavonar::app::make_main_storyboard,
       .quit_after_launch = options.quit_after_launch,
       .no_platform_problem =
           [](const pavonar::ui::NoPlatform& qt) {
             return pavonar::app::no_platform_text(qt, std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"));
           },
       .no_platform_status = kExitCannotStart});
}
