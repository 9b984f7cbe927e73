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
#include "support/test_hosts.h"
#include "support/test_support.h"

using pavonar::test::ChildProcess;
using pavonar::test::TwoHosts;
using namespace std::chrono_literals;

namespace {

// The pattern may match anywhere in what the child has printed, so a caller that needs a finished
// line must end its pattern with \n.
bool wait_for_output(ChildProcess& child, const std::regex& pattern, std::chrono::milliseconds timeout) {
  return pavonar::test::wait_until([&] { return std::regex_search(child.out(), pattern); }, timeout);
}

TEST(MirroringAcrossHosts, TheRokuOnAnotherHostGetsOurLanAddressAndFrames) {
  // An empty reason means the hosts can be made; the check comes before TwoHosts tries to make
  // them.
  if (const auto why = pavonar::test::test_hosts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TwoHosts hosts;
  ASSERT_TRUE(hosts.ok()) << "cannot make the test hosts";

  auto roku = TwoHosts::spawn_in(hosts.tv(), {(pavonar::test::bin_dir() / "roku-sim").string(), "--address", hosts.tv_address()});
  ASSERT_TRUE(roku);
  // The simulator must be listening before the broadcast starts, because the broadcast sends its
  // launch there.
  ASSERT_TRUE(wait_for_output(*roku, std::regex("roku-sim listening on"), 10s)) << roku->err();

  // The broadcast is a separate process that takes its Roku from these settings, so they are
  // synchronized before it is spawned.
  auto suite = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
  suite->set_string(pavonar::common::kDeviceID, hosts.tv_address());
  suite->set_bool(pavonar::common::kAudio, true);
  suite->synchronize();

  auto desktop = TwoHosts::spawn_in(hosts.pc(), {(pavonar::test::bin_dir() / "pavonar-broadcast").string(), "--video",
                                       "synthetic:1280x720@30", "--audio", "synthetic"});
  ASSERT_TRUE(desktop);
  // The launch carries the desktop's address on the link (its "en0"), not loopback.
  EXPECT_TRUE(wait_for_output(*roku, std::regex("launch 518207 ip=" + hosts.pc_address() + " p=[0-9]+\n"), 20s))
      << roku->out() << desktop->err();
  // Needs at least 10 frames and one full second of sound: "frames 9" or "audio_seconds 0.9" does
  // not match, "frames 10" with "audio_seconds 1.0" does.
  EXPECT_TRUE(wait_for_output(*roku, std::regex("frames [1-9][0-9]+ fps [0-9.]+ bytes [0-9]+ audio_seconds [1-9]"), 30s))
      << roku->out() << desktop->err();

  // The broadcast stops first, while the simulator still runs to receive the Home key that closes
  // the channel.
  desktop->signal(SIGTERM);
  EXPECT_EQ(desktop->exit_code(20s), 0) << desktop->err();
  EXPECT_TRUE(wait_for_output(*roku, std::regex("keypress Home\n"), 5s));
  roku->signal(SIGTERM);
  EXPECT_EQ(roku->exit_code(10s), 0);
}

}  // namespace
