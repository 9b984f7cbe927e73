// pavonar-broadcast: the broadcast extension in its host. Captures the screen and the sound
// and runs the sample handler until SIGINT or SIGTERM, the --duration or a failure.

#include <algorithm>
#include <getopt.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "broadcast/sample_handler.h"
#include "common/chosen_roku.h"
#include "common/shared_settings.h"
#include "platform/dispatch/stop_signals.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"
#include "platform/log/log.h"
#include "platform/net/interface_addresses.h"
#include "platform/replaykit/broadcast_host.h"
#include "platform/replaykit/broadcast_lock.h"
#include "platform/replaykit/broadcast_state.h"

namespace {

constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "Usage: pavonar-broadcast [--video SOURCE] [--audio SOURCE] [--duration SECONDS]\n"
    "\n"
    "Mirrors this desktop's screen and sound to the Roku chosen in Pavonar, until stopped\n"
    "with SIGINT or SIGTERM.\n"
    "\n"
    "  --video SOURCE      portal[@FPS]: the screen of a Wayland session, chosen in the desktop's\n"
    "                        \"Screen Share\" dialog (default on a Wayland session)\n"
    "                      x11[@FPS]: the X11 screen in DISPLAY (default on an X session)\n"
    "                      synthetic[:WxH][@FPS][,bgra|nv12|nv12full][,orientation=N]:\n"
    "                        a moving test picture (default without a display)\n"
    "                      none\n"
    "  --audio SOURCE      pulse: what the desktop plays (default when a sound server answers)\n"
    "                      synthetic: a 1 kHz tone\n"
    "                      none\n"
    "  --duration SECONDS  finish by itself after this many seconds\n"
    "  --keep-awake SECONDS  how often the Roku gets its keep-awake key (default 30; for tests)\n"
    "  --verbose           show every log line, not only the server's port, warnings and failures\n"
    "                      (also PAVONAR_VERBOSE=1); the full log is always kept in\n"
    "                      ~/.local/state/pavonar/pavonar-broadcast.log ($XDG_STATE_HOME)\n"
    "  --help              show this text\n"
    "\n"
    "PAVONAR_HOME=DIR keeps settings, documents and the log under DIR.\n"
    "PAVONAR_INTERFACE=NAME uses that network interface for this machine's address.\n"
    "Exit status: 0 when stopped or finished, 2 when the broadcast failed or another one runs,\n"
    "3 when no screen was chosen in the desktop's dialog, 64 on bad usage.\n";

struct Options {
  std::optional<std::string> video;
  std::optional<std::string> audio;
  std::optional<std::chrono::milliseconds> duration;
  std::optional<std::chrono::milliseconds> keep_awake;
  bool verbose = false;
};

// A positive number of seconds (at most about four months), or a usage error.
std::chrono::milliseconds seconds_value(const char* name, const char* text);

// Lines for the terminal go through the log, so the log file keeps them too.
void say(const std::string& text) { pavonar::log::plain(pavonar::log::Level::error, text); }

[[noreturn]] void usage_error(const std::string& problem) {
  say("pavonar-broadcast: " + problem);
  pavonar::log::plain(pavonar::log::Level::info, std::string("\n") + kUsage);
  std::exit(kExitUsage);
}

std::chrono::milliseconds seconds_value(const char* name, const char* text) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e7)
    usage_error(pavonar::log::format("%s wants a positive number of seconds, not '%s'", name, text));
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

Options parse_options(int argc, char** argv) {
  static const option kLong[] = {{"video", required_argument, nullptr, 'v'},
                                 {"audio", required_argument, nullptr, 'a'},
                                 {"duration", required_argument, nullptr, 'd'},
                                 {"keep-awake", required_argument, nullptr, 'k'},
                                 {"verbose", no_argument, nullptr, 'V'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":", kLong, nullptr)) != -1) {
    switch (c) {
      case 'v': options.video = optarg; break;
      case 'a': options.audio = optarg; break;
      case 'd': options.duration = seconds_value("--duration", optarg); break;
      case 'k': options.keep_awake = seconds_value("--keep-awake", optarg); break;
      case 'V': options.verbose = true; break;
      case 'h': std::fputs(kUsage, stdout); std::exit(0);
      case ':': usage_error(pavonar::log::format("%s needs a value", argv[optind - 1]));
      default: usage_error(pavonar::log::format("unknown option '%s'", argv[optind - 1]));
    }
  }
  if (optind < argc) usage_error(pavonar::log::format("unexpected argument '%s'", argv[optind]));
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the block.
  pavonar::dispatch::block_stop_signals();
  Options options = parse_options(argc, argv);
  pavonar::log::set_up_program("pavonar-broadcast", options.verbose || pavonar::log::verbose_from_environment(),
                               pavonar::foundation::paths::state_dir());
  pavonar::foundation::Bundle::set_main_deliverable("PavonarBroadcast");
  // The broadcast runs without its resources, but the person who started it should know why.
  if (auto missing = pavonar::foundation::Bundle::missing_report(
          "pavonar-broadcast", "PavonarBroadcast", PAVONAR_BUNDLE_FILES,
          "the Roku shows a black picture instead of the waiting picture and analytics stays off"))
    pavonar::log::warning("%s", missing->c_str());

  // One broadcast per settings suite; the lock also tells the app's picker that this one runs.
  pid_t holder = 0;
  auto lock = pavonar::replaykit::BroadcastLock::acquire(pavonar::replaykit::broadcast_lock_path(), &holder);
  if (!lock) {
    say(pavonar::log::format("Another broadcast is running (process %d).", static_cast<int>(holder)));
    return pavonar::replaykit::BroadcastHost::kExitFailed;
  }

  std::string problem;
  auto sources = pavonar::replaykit::make_capture_sources(options.video, options.audio, problem);
  if (!sources) usage_error(problem);

  // Without its settings the broadcast would not know its Roku and would mirror to nobody.
  auto settings = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
  if (auto problem = settings->problem()) {
    say("pavonar-broadcast: the shared settings cannot be read (" + *problem + ")");
    return pavonar::replaykit::BroadcastHost::kExitFailed;
  }
  // A Roku or an interface that cannot be used would leave the mirror with nobody to go to.
  for (auto problem : {pavonar::common::chosen_roku_problem(*settings), pavonar::net::chosen_interface_problem()}) {
    if (!problem) continue;
    say("pavonar-broadcast: " + *problem);
    return pavonar::replaykit::BroadcastHost::kExitFailed;
  }

  pavonar::replaykit::BroadcastHostOptions host_options;
  host_options.duration = options.duration;
  // How the broadcast goes, for the app's picker, beside the lock that says it runs.
  const auto state_path = pavonar::replaykit::broadcast_state_path();
  host_options.on_state = [state_path](const pavonar::replaykit::BroadcastState& state) {
    pavonar::replaykit::write_broadcast_state(state_path, state);
  };
  pavonar::broadcast::SampleHandlerOptions handler_options;
  if (options.keep_awake) handler_options.keep_awake_interval = *options.keep_awake;
  pavonar::replaykit::BroadcastHost host(
      [handler_options] { return std::make_shared<pavonar::broadcast::SampleHandler>(handler_options); },
      std::move(*sources), host_options);
  const int status = host.run();
  std::error_code ignored;
  std::filesystem::remove(state_path, ignored);
  return status;
}
