// discovery-probe: runs the discovery manager as the app does and prints one line per device
// found, updated or lost, for tests, the discovery benchmark and a look at the network.

#include <getopt.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "discovery/discovery_manager.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/stop_signals.h"
#include "platform/foundation/bundle.h"
#include "platform/log/log.h"
#include "services/service_classes.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pavonar;

constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "Usage: discovery-probe [--expect N] [--seconds S] [--quiet-log]\n"
    "\n"
    "Starts discovery and prints, on standard output, one line per report:\n"
    "  found|updated|lost MS ADDRESS services=NAMES model=\"MODEL\" name=\"NAME\"\n"
    "(MS: milliseconds since discovery started; MODEL and NAME escaped and cut as in log\n"
    "lines). At the end it prints\n"
    "  summary found=N last_found_ms=MS cpu_ms=MS discovery_cpu_ms=MS max_rss_kb=KB\n"
    "(cpu_ms: the whole process, loading included; discovery_cpu_ms: from the start of\n"
    "discovery on; max_rss_kb: the peak resident memory since the program started)\n"
    "\n"
    "  --expect N    end once N distinct addresses have been found\n"
    "  --seconds S   end after S seconds (default: run until SIGINT or SIGTERM)\n"
    "  --quiet-log   leave the discovery layer's log lines out\n";

// Never returns, so the cases in parse_options that call it need no break.
[[noreturn]] void usage_error(const std::string& problem) {
  std::fprintf(stderr, "discovery-probe: %s\n\n%s", problem.c_str(), kUsage);
  std::exit(kExitUsage);
}

struct Options {
  int expect = 0;
  double seconds = 0;
  bool quiet_log = false;
};

// Ends the process itself on --help or bad input, so a returned value has passed the checks. A
// field left at 0 means that its limit was not given.
Options parse_options(int argc, char** argv) {
  static const option kLong[] = {{"expect", required_argument, nullptr, 'e'},
                                 {"seconds", required_argument, nullptr, 's'},
                                 {"quiet-log", no_argument, nullptr, 'q'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  Options options;
  // Silences getopt's own messages, as usage_error prints one with the usage text.
  opterr = 0;
  int c;
  // There are no short options. The leading colon makes getopt return ':' for a missing value,
  // which tells it apart from an unknown option.
  while ((c = getopt_long(argc, argv, ":", kLong, nullptr)) != -1) {
    char* end = nullptr;
    switch (c) {
      case 'e':
        options.expect = static_cast<int>(std::strtol(optarg, &end, 10));
        // An empty value leaves end at its start, and "5x" leaves it on the x. Both are refused,
        // as are 0 and negative counts.
        if (end == optarg || *end || options.expect < 1) usage_error("--expect wants a positive count");
        break;
      case 's':
        options.seconds = std::strtod(optarg, &end);
        // strtod also accepts "inf" and "nan", which could not be turned into a delay later.
        if (end == optarg || *end || !std::isfinite(options.seconds) || options.seconds <= 0)
          usage_error("--seconds wants a positive number");
        break;
      case 'q': options.quiet_log = true; break;
      case 'h': std::fputs(kUsage, stdout); std::exit(0);
      // getopt has already moved past the faulty option, so it is found one place before optind.
      case ':': usage_error(std::string(argv[optind - 1]) + " needs a value");
      default: usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind < argc) usage_error(std::string("unexpected argument '") + argv[optind] + "'");
  return options;
}

// The peak resident memory of this program (VmHWM). The resource usage's peak is no use here:
// it keeps the launching process's peak across the exec, so a large harness would show up.
long peak_rss_kb() {
  // The result is -1 if the file cannot be opened or holds no matching line.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  long kb = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    // Lines with another label fail at the literal text and give 0, so the loop stops at the one
    // wanted.
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// CPU time of the process so far, user and system.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds are both brought to milliseconds: 1 s and 250000 µs give 1250.
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Prints each report as it arrives and keeps the totals for summary(). Its members have no lock,
// so summary() belongs after the main loop has returned.
class Printer : public discovery::DiscoveryManagerDelegate {
 public:
  // The CPU time is sampled here, so the object has to be made just before discovery starts for
  // discovery_cpu_ms to leave out the loading.
  Printer(Clock::time_point start, int expect) : start_(start), start_cpu_ms_(cpu_ms()), expect_(expect) {}

  void discoveryManagerDidFindDevice(const discovery::DiscoveryManagerPtr&,
                                     const discovery::ConnectableDevicePtr& device) override {
    last_found_ = ms();
    // A device found again at the same address counts once towards expect_. Devices without an
    // address share the empty string and count as one together.
    found_.insert(device->address().value_or(""));
    print("found", device);
    // Stopping comes after the print, so the device that completes the count still gets its line.
    // With expect_ at 0 the count never ends the run.
    if (expect_ > 0 && static_cast<int>(found_.size()) >= expect_) dispatch::main_loop().stop();
  }
  void discoveryManagerDidUpdateDevice(const discovery::DiscoveryManagerPtr&,
                                       const discovery::ConnectableDevicePtr& device) override {
    print("updated", device);
  }
  void discoveryManagerDidLoseDevice(const discovery::DiscoveryManagerPtr&,
                                     const discovery::ConnectableDevicePtr& device) override {
    print("lost", device);
  }

  void summary() const {
    // Read once, so that both CPU figures in the line rest on the same sample.
    const double total = cpu_ms();
    std::printf("summary found=%zu last_found_ms=%lld cpu_ms=%.1f discovery_cpu_ms=%.1f max_rss_kb=%ld\n",
                found_.size(), last_found_, total, total - start_cpu_ms_, peak_rss_kb());
    std::fflush(stdout);
  }

 private:
  long long ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }
  // Names come from the network: escaped and cut, so that one line stays one report.
  void print(const char* what, const discovery::ConnectableDevicePtr& device) const {
    std::printf("%s %lld %s services=%s model=\"%s\" name=\"%s\"\n", what, ms(),
                log::outside(device->address().value_or("")).c_str(), device->connectedServiceNames().c_str(),
                log::outside(device->modelName().value_or("")).c_str(),
                log::outside(device->friendlyName().value_or("")).c_str());
    // Output to a pipe is buffered in blocks; flushing lets a reading program see each report at
    // once.
    std::fflush(stdout);
  }

  Clock::time_point start_;
  double start_cpu_ms_;
  int expect_;
  std::set<std::string> found_;
  // Stays -1 in the summary when nothing was found.
  long long last_found_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any thread is started: threads inherit the signal mask, and sigwait needs
  // the signals blocked throughout the process.
  dispatch::block_stop_signals();
  log::set_program_name("discovery-probe");
  const Options options = parse_options(argc, argv);
  // Replaces the log output with a sink that discards it. The reports go through printf and are
  // not affected.
  if (options.quiet_log) log::set_sink([](log::Stream, std::string_view) {});
  services::register_service_classes();

  // SIGINT and SIGTERM end the run on the main loop.
  std::thread([] {
    // This thread only waits. The stop itself is queued to the main loop, and if the run ends
    // another way the thread is simply left waiting.
    const sigset_t set = dispatch::stop_signal_set();
    int signal_number = 0;
    sigwait(&set, &signal_number);
    dispatch::main_queue()->async([] { dispatch::main_loop().stop(); });
  }).detach();

  const auto start = Clock::now();
  auto printer = std::make_shared<Printer>(start, options.expect);
  // Queued here and run once the main loop is going. The delegate is set before discovery starts
  // so that no early report is missed.
  dispatch::main_queue()->async([printer] {
    auto manager = discovery::DiscoveryManager::sharedManager();
    manager->setDelegate(printer);
    manager->startDiscovery();
  });
  if (options.seconds > 0) {
    // Fractions count to the nearest millisecond: 0.25 seconds becomes 250 ms.
    dispatch::main_loop().post_after(std::chrono::milliseconds(std::llround(options.seconds * 1000)),
                                     [] { dispatch::main_loop().stop(); });
  }
  // Returns once the expected count, the time limit or a signal has stopped the loop, whichever
  // comes first.
  dispatch::main_loop().run();
  printer->summary();
  // _Exit does not flush the standard streams, so buffered output must be written before it.
  std::fflush(stdout);
  // Discovery threads may still be busy; the process ends without waiting for them.
  std::_Exit(0);
}
