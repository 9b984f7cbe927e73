// SSDP across a network: simulated Rokus on one test host, the provider on another, two
// network namespaces joined by a veth pair. Needs root (skipped otherwise).
//
// The provider runs in this same test program, started again inside the desktop's
// namespace (SSDPAcrossHosts.Desktop); the outer test builds the hosts, runs the sims and
// reads what the desktop reports.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "discovery/ssdp_discovery_provider.h"
#include "platform/replaykit/child_process.h"
#include "services/roku_service.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using test::ChildProcess;
using namespace std::chrono_literals;

// Tells the re-executed program which part to play. Unset, the Desktop test skips itself;
// "offline" picks its no-network branch; any other value is read as a list of addresses.
constexpr const char* kDesktopRole = "PAVONAR_SSDP_TEST_DESKTOP";

// Returns the raw status of std::system, so callers only compare it with 0. The command's own
// output is discarded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// "<base>-pc" (10.232.N.1, the desktop, default route over the link) and "<base>-tv"
// (10.232.N.2 and up, the Rokus), removed again at the end.
class TwoHosts {
 public:
  // Names come from the process id so that runs side by side seldom collide. Pid 123456 gives base
  // "pvs23456" and subnet "10.232.206". The first modulus keeps base plus "a" or "b" at nine
  // characters at most, within Linux's 15 for an interface name; the second keeps the octet below
  // 250.
  explicit TwoHosts(int rokus)
      : base_("pvs" + std::to_string(getpid() % 100000)), subnet_("10.232." + std::to_string(getpid() % 250)) {
    // The chain stops at the first failure and leaves ok_ false. Order matters: namespaces must
    // exist before the veth ends are placed in them, and the desktop's link needs its address and
    // must be up before a route through a gateway on it is accepted. The default route also gives
    // the desktop a path for multicast, which lies outside its /24.
    ok_ = run("ip netns add " + pc()) == 0 && run("ip netns add " + tv()) == 0 &&
          run("ip link add " + base_ + "a netns " + pc() + " type veth peer name " + base_ + "b netns " + tv()) == 0 &&
          run(in(pc()) + "ip addr add " + subnet_ + ".1/24 dev " + base_ + "a") == 0 &&
          run(in(pc()) + "ip link set " + base_ + "a up") == 0 && run(in(tv()) + "ip link set " + base_ + "b up") == 0 &&
          run(in(pc()) + "ip link set lo up") == 0 && run(in(tv()) + "ip link set lo up") == 0 &&
          run(in(pc()) + "ip route add default via " + roku_address(0)) == 0;
    // All Rokus share the one interface "b", each as a further address: three give .2, .3 and .4.
    // The loop ends at the first address that cannot be added.
    for (int i = 0; ok_ && i < rokus; ++i) ok_ = run(in(tv()) + "ip addr add " + roku_address(i) + "/24 dev " + base_ + "b") == 0;
  }
  // Deleting a namespace also destroys the veth end inside it. The statuses are ignored, so a
  // half-built pair is cleaned up the same way.
  ~TwoHosts() {
    run("ip netns del " + pc());
    run("ip netns del " + tv());
  }
  bool ok() const { return ok_; }
  std::string pc() const { return base_ + "-pc"; }
  std::string tv() const { return base_ + "-tv"; }
  std::string roku_address(int i) const { return subnet_ + "." + std::to_string(2 + i); }
  static std::string in(const std::string& ns) { return "ip netns exec " + ns + " "; }

 private:
  std::string base_;
  std::string subnet_;
  bool ok_ = false;
};

// Both env and "ip netns exec" replace themselves with the command they run, so the child's
// process id ends up being that of the program itself. The tests rely on this when they signal a
// sim.
std::unique_ptr<ChildProcess> spawn_in(const std::string& ns, std::vector<std::string> args,
                                       const ChildProcess::Environment& environment = {}) {
  args.insert(args.begin(), {"/usr/bin/env", "ip", "netns", "exec", ns});
  return ChildProcess::spawn(args, environment);
}

bool wait_for_output(ChildProcess& child, const std::regex& pattern, std::chrono::milliseconds timeout) {
  return test::wait_until([&] { return std::regex_search(child.out(), pattern); }, timeout);
}

// Empty fields in the middle are kept, but a trailing one is not produced and empty text gives no
// parts, so callers must check the size before indexing.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Serves two readers: the recorded maps and lists are for assertions inside the Desktop test, the
// printed lines for the outer test that reads this process's output. The mutex lets the test poll
// while reports come in.
class PrintingDelegate : public DiscoveryProviderDelegate {
 public:
  void discoveryProviderDidFindService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr& d) override {
    std::lock_guard lock(mutex_);
    // Counts reports per address, so the map's size is the number of distinct devices and a value
    // above 1 shows a repeated report.
    ++found_[d->address().value_or("")];
    std::printf("found %s %s %s|%s\n", d->address().value_or("").c_str(), d->serviceId().value_or("").c_str(),
                d->modelName().value_or("").c_str(), d->modelNumber().value_or("").c_str());
    // Output that does not go to a terminal is buffered in blocks; without the flush a waiting
    // outer test might not see the line until this process exits.
    std::fflush(stdout);
  }
  void discoveryProviderDidLoseService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr& d) override {
    std::lock_guard lock(mutex_);
    lost_.push_back(d->address().value_or(""));
    std::printf("lost %s\n", d->address().value_or("").c_str());
    std::fflush(stdout);
  }
  void discoveryProviderDidFailWithError(const DiscoveryProviderPtr&, const foundation::ErrorPtr&) override {}
  std::map<std::string, int> found() const {
    std::lock_guard lock(mutex_);
    return found_;
  }
  std::vector<std::string> lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> found_;
  std::vector<std::string> lost_;
};

// Inside the desktop's namespace: "<address>,<address>,...;<address expected lost or empty>".
TEST(SSDPAcrossHosts, Desktop) {
  const char* role = std::getenv(kDesktopRole);
  if (!role) GTEST_SKIP() << "the desktop side of SSDPAcrossHosts.* runs only inside that test's namespace";
  if (std::string(role) == "offline") {
    // No interface but loopback: the sockets cannot join the group, discovery finds nothing,
    // and the passes go on quietly until stopped.
    auto provider = SSDPDiscoveryProvider::init();
    auto delegate = std::make_shared<PrintingDelegate>();
    provider->setDelegate(delegate);
    provider->addDeviceFilter(services::RokuService::discoveryParameters());
    test::run_on_main([&] { provider->startDiscovery(); });
    EXPECT_TRUE(test::wait_until([&] {
      bool failed = false;
      test::run_on_main([&] { failed = provider->searchSocket() && provider->searchSocket()->error(); });
      return failed;
    }));
    // Asks for another pass once the socket has failed, so that searching on after the error is
    // covered too.
    test::run_on_main([&] { provider->sendSearchRequests(true); });
    test::run_on_main([&] { provider->stopDiscovery(); });
    EXPECT_TRUE(delegate->found().empty());
    EXPECT_FALSE(provider->isRunning());
    return;
  }
  const auto parts = split(role, ';');
  const auto rokus = split(parts.at(0), ',');
  const std::string goes_away = parts.size() > 1 ? parts[1] : "";

  auto provider = SSDPDiscoveryProvider::init();
  auto delegate = std::make_shared<PrintingDelegate>();
  provider->setDelegate(delegate);
  provider->addDeviceFilter(services::RokuService::discoveryParameters());
  const auto started = std::chrono::steady_clock::now();
  // Wall-clock time, taken beside the steady clock because lastDetection() is compared with it
  // below.
  const double started_at = now_since_1970();
  test::run_on_main([&] { provider->startDiscovery(); });

  // Every Roku within the first search pass (5 s) ...
  const bool all_found = test::wait_until([&] { return delegate->found().size() == rokus.size(); }, 5s);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_TRUE(all_found);
  std::printf("all found after %lld ms\n", static_cast<long long>(elapsed.count()));
  std::fflush(stdout);
  // ... and each reported once, though it answered each of the pass's three searches.
  EXPECT_TRUE(test::wait_until([&] {
    for (const auto& [uuid, service] : provider->foundServices()) {
      // Searches go out at about 0, 1 and 2 seconds, so a detection 1.5 s or more after the start
      // points to an answer to the third, well after the first report.
      if (service->lastDetection() < started_at + 1.5) return false;
    }
    return true;
  }, 6s));
  for (const auto& address : rokus) EXPECT_EQ(delegate->found()[address], 1) << address;
  // The cue for the outer test: only after this line does it kill a Roku.
  std::printf("all refreshed\n");
  std::fflush(stdout);

  if (!goes_away.empty()) {
    // Killed without a byebye: lost at the first purge more than 15 s after its last answer.
    EXPECT_TRUE(test::wait_until([&] { return !delegate->lost().empty(); }, 25s));
    // Comparing the whole list also fails the test if the surviving Roku is reported lost.
    EXPECT_EQ(delegate->lost(), std::vector<std::string>{goes_away});
  }
  test::run_on_main([&] { provider->stopDiscovery(); });
}

// Owns the sims; the index equals the one given to roku_address().
struct Sims {
  std::vector<std::unique_ptr<ChildProcess>> processes;
};

// Starts `count` sims in the Rokus' namespace, each with a model code for a name.
Sims start_sims(const TwoHosts& hosts, int count) {
  Sims sims;
  for (int i = 0; i < count; ++i) {
    auto sim = spawn_in(hosts.tv(), {(test::bin_dir() / "roku-sim").string(), "--address", hosts.roku_address(i),
                                     "--serial", "SIM" + std::to_string(i), "--name", "Sim " + std::to_string(i),
                                     "--model", "3930X", "--model-number", "3930X"});
    // Waiting for the sim's SSDP line before going on means no search is sent before every sim is
    // up.
    EXPECT_TRUE(sim && wait_for_output(*sim, std::regex("ssdp on "), 10s)) << (sim ? sim->out() + sim->err() : "");
    sims.processes.push_back(std::move(sim));
  }
  return sims;
}

std::unique_ptr<ChildProcess> start_desktop(const TwoHosts& hosts, const std::string& role) {
  // The link is resolved here because, inside the child, /proc/self would first refer to env or
  // ip. The filter keeps the child from running the outer tests again.
  return spawn_in(hosts.pc(), {std::filesystem::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=SSDPAcrossHosts.Desktop"},
                  {{std::string(kDesktopRole) + "=" + role}, {}});
}

TEST(SSDPAcrossHosts, SeveralRokusAreEachFoundOnceInTheFirstPassWithTheirModelNames) {
  if (getuid() != 0 || run("command -v ip") != 0) GTEST_SKIP() << "needs root and iproute2 to make test hosts";
  constexpr int kRokus = 3;
  TwoHosts hosts(kRokus);
  ASSERT_TRUE(hosts.ok()) << "cannot make the test hosts";
  Sims sims = start_sims(hosts, kRokus);

  std::string addresses;
  for (int i = 0; i < kRokus; ++i) addresses += (i ? "," : "") + hosts.roku_address(i);
  auto desktop = start_desktop(hosts, addresses);
  ASSERT_TRUE(desktop);
  // The exit status carries the Desktop test's own failures. A skipped test would exit with 0 as
  // well, which the checks of the "found" lines below would catch.
  EXPECT_EQ(desktop->exit_code(30s), 0) << desktop->out() << desktop->err();
  std::smatch time;
  const std::string out = desktop->out();
  if (std::regex_search(out, time, std::regex("all found after [0-9]+ ms"))) std::printf("%s\n", time.str().c_str());
  for (int i = 0; i < kRokus; ++i) {
    EXPECT_TRUE(std::regex_search(desktop->out(), std::regex("found " + hosts.roku_address(i) + " Roku Roku Express\\|- 3930X\n")))
        << desktop->out();
    // Checks the other side of the exchange: each sim must have logged an answer to the desktop's
    // address, .1, from whatever port it searched.
    EXPECT_TRUE(wait_for_output(*sims.processes[i], std::regex("ssdp answered 10\\.232\\.[0-9]+\\.1:[0-9]+ roku:ecp"), 1s));
  }
  for (auto& sim : sims.processes) {
    sim->signal(SIGTERM);
    EXPECT_EQ(sim->exit_code(10s), 0);
  }
}

TEST(SSDPAcrossHosts, ARokuThatDiesWithoutAWordIsLostAfter15Seconds) {
  if (getuid() != 0 || run("command -v ip") != 0) GTEST_SKIP() << "needs root and iproute2 to make test hosts";
  TwoHosts hosts(2);
  ASSERT_TRUE(hosts.ok()) << "cannot make the test hosts";
  Sims sims = start_sims(hosts, 2);
  auto desktop = start_desktop(hosts, hosts.roku_address(0) + "," + hosts.roku_address(1) + ";" + hosts.roku_address(1));
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(wait_for_output(*desktop, std::regex("all refreshed"), 15s)) << desktop->out() << desktop->err();
  // SIGKILL cannot be caught, so the sim has no chance to send a byebye and only its silence can
  // give it away.
  sims.processes[1]->signal(SIGKILL);
  // Leaves room for the Desktop test's wait of up to 25 s for the loss.
  EXPECT_EQ(desktop->exit_code(40s), 0) << desktop->out() << desktop->err();
}

TEST(SSDPAcrossHosts, AHostWithoutANetworkFindsNothingAndCarriesOn) {
  if (getuid() != 0 || run("command -v ip") != 0) GTEST_SKIP() << "needs root and iproute2 to make a test host";
  // The "pvso" prefix keeps this namespace apart from those of TwoHosts; no veth is made, so
  // loopback is its only working interface.
  const std::string ns = "pvso" + std::to_string(getpid() % 100000);
  ASSERT_EQ(run("ip netns add " + ns), 0);
  run(TwoHosts::in(ns) + "ip link set lo up");
  auto desktop = spawn_in(ns, {std::filesystem::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=SSDPAcrossHosts.Desktop"},
                          {{std::string(kDesktopRole) + "=offline"}, {}});
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->exit_code(30s), 0) << desktop->out() << desktop->err();
  run("ip netns del " + ns);
}

}  // namespace
}  // namespace pavonar::discovery
