// Mirroring across a network: pavonar-broadcast on one test host and the simulated Roku on
// another, two network namespaces joined by a veth pair. Needs root (skipped otherwise).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/child_process.h"
#include "support/test_support.h"

using pavonar::test::ChildProcess;
using namespace std::chrono_literals;

namespace {

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Two namespaces, "<base>-tv" (10.231.N.2, the Roku) and "<base>-pc" (10.231.N.1, the
// desktop, whose default route goes over the link), removed again at the end.
class TwoHosts {
 public:
  TwoHosts() : base_("pvn" + std::to_string(getpid() % 100000)), subnet_("10.231." + std::to_string(getpid() % 250)) {
    ok_ = run("ip netns add " + pc()) == 0 && run("ip netns add " + tv()) == 0 &&
          run("ip link add " + base_ + "a netns " + pc() + " type veth peer name " + base_ + "b netns " + tv()) == 0 &&
          run(in(pc()) + "ip addr add " + pc_address() + "/24 dev " + base_ + "a") == 0 &&
          run(in(tv()) + "ip addr add " + tv_address() + "/24 dev " + base_ + "b") == 0 &&
          run(in(pc()) + "ip link set " + base_ + "a up") == 0 && run(in(tv()) + "ip link set " + base_ + "b up") == 0 &&
          run(in(pc()) + "ip link set lo up") == 0 && run(in(tv()) + "ip link set lo up") == 0 &&
          run(in(pc()) + "ip route add default via " + tv_address()) == 0;
  }
  ~TwoHosts() {
    run("ip netns del " + pc());
    run("ip netns del " + tv());
  }
  bool ok() const { return ok_; }
  std::string pc() const { return base_ + "-pc"; }
  std::string tv() const { return base_ + "-tv"; }
  std::string pc_address() const { return subnet_ + ".1"; }
  std::string tv_address() const { return subnet_ + ".2"; }
  static std::string in(const std::string& ns) { return "ip netns exec " + ns + " "; }

 private:
  std::string base_;
  std::string subnet_;
  bool ok_ = false;
};

std::unique_ptr<ChildProcess> spawn_in(const std::string& ns, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "ip", "netns", "exec", ns});
  return ChildProcess::spawn(args);
}

bool wait_for_output(ChildProcess& child, const std::regex& pattern, std::chrono::milliseconds timeout) {
  return pavonar::test::wait_until([&] { return std::regex_search(child.out(), pattern); }, timeout);
}

TEST(MirroringAcrossHosts, TheRokuOnAnotherHostGetsOurLanAddressAndFrames) {
  if (getuid() != 0 || run("command -v ip") != 0) GTEST_SKIP() << "needs root and iproute2 to make test hosts";
  TwoHosts hosts;
  ASSERT_TRUE(hosts.ok()) << "cannot make the test hosts";

  auto roku = spawn_in(hosts.tv(), {(pavonar::test::bin_dir() / "roku-sim").string(), "--address", hosts.tv_address()});
  ASSERT_TRUE(roku);
  ASSERT_TRUE(wait_for_output(*roku, std::regex("roku-sim listening on"), 10s)) << roku->err();

  auto suite = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
  suite->set_string(pavonar::common::kDeviceID, hosts.tv_address());
  suite->set_bool(pavonar::common::kAudio, true);
  suite->synchronize();

  auto desktop = spawn_in(hosts.pc(), {(pavonar::test::bin_dir() / "pavonar-broadcast").string(), "--video",
                                       "synthetic:1280x720@30", "--audio", "synthetic"});
  ASSERT_TRUE(desktop);
  // The launch carries the desktop's address on the link (its "en0"), not loopback.
  EXPECT_TRUE(wait_for_output(*roku, std::regex("launch 518207 ip=" + hosts.pc_address() + " p=[0-9]+\n"), 20s))
      << roku->out() << desktop->err();
  EXPECT_TRUE(wait_for_output(*roku, std::regex("frames [1-9][0-9]+ fps [0-9.]+ bytes [0-9]+ audio_seconds [1-9]"), 30s))
      << roku->out() << desktop->err();

  desktop->signal(SIGTERM);
  EXPECT_EQ(desktop->exit_code(20s), 0) << desktop->err();
  EXPECT_TRUE(wait_for_output(*roku, std::regex("keypress Home\n"), 5s));
  roku->signal(SIGTERM);
  EXPECT_EQ(roku->exit_code(10s), 0);
}

}  // namespace
