// pavonar-broadcast stays stoppable when the X server or the sound server stops answering
// (SIGSTOP): at the start, while it connects, and in the middle of a broadcast, where the
// capture thread waits on the frozen server. The app stops broadcasts with SIGTERM, so a
// broadcast that ignores it would hang the app too.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/child_process.h"
#include "support/private_servers.h"
#include "support/roku_sim_process.h"
#include "support/test_support.h"
#include "../services/roku_test_support.h"

using pavonar::test::ChildProcess;
using namespace std::chrono_literals;

namespace {

// How long a stopped broadcast may take to end; its requests to the Roku are bounded well
// below this.
constexpr auto kExitBound = 15s;

enum class Frozen { x_server, sound_server };
enum class When { connecting, streaming };

struct Case {
  Frozen frozen;
  When when;
};

std::string describe(const Case& c) {
  return std::string(c.frozen == Frozen::x_server ? "X server" : "sound server") +
         (c.when == When::connecting ? " frozen at the start" : " frozen while streaming");
}

// True once the process blocks SIGTERM: from then on a SIGTERM is its own to handle.
bool blocks_sigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (SIGTERM - 1)) & 1;
  }
  return false;
}

TEST(FrozenServers, BroadcastEndsSoonAfterSigtermAndClosesTheChannel) {
  pavonar::test::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.problem();
  pavonar::test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << pulse.problem();

  const Case cases[] = {
      {Frozen::x_server, When::connecting},
      {Frozen::x_server, When::streaming},
      {Frozen::sound_server, When::connecting},
      {Frozen::sound_server, When::streaming},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c));
    auto roku = pavonar::services::test::start_sim();
    ASSERT_TRUE(roku);
    {
      auto settings = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
      settings->set_string(pavonar::common::kDeviceID, roku->address());
      settings->synchronize();
    }
    auto freeze = [&] { c.frozen == Frozen::x_server ? xvfb.freeze() : pulse.freeze(); };
    if (c.when == When::connecting) freeze();

    const bool x = c.frozen == Frozen::x_server;
    auto child = ChildProcess::spawn(
        {(pavonar::test::bin_dir() / "pavonar-broadcast").string(), "--video",
         x ? "x11@30" : "synthetic:320x180@30", "--audio", x ? "none" : "pulse"},
        {{"DISPLAY=" + xvfb.display(), "PULSE_SERVER=" + pulse.address()}, {}});
    ASSERT_TRUE(child);
    if (c.when == When::connecting) {
      ASSERT_TRUE(pavonar::test::wait_until([&] { return blocks_sigterm(child->pid()); }));
    } else {
      // Streaming: the channel runs and the receiver gets pictures, then the server stops.
      ASSERT_TRUE(roku->wait_for_line("^frames [1-9]", 30s)) << child->err();
      freeze();
      // The stuck capture thread has no outward sign; give it a moment to reach the wait.
      std::this_thread::sleep_for(300ms);
    }

    const auto asked = std::chrono::steady_clock::now();
    child->signal(SIGTERM);
    const auto code = child->exit_code(kExitBound);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    std::printf("[ figure   ] %s: ended %lld ms after SIGTERM\n", describe(c).c_str(),
                static_cast<long long>(took.count()));
    EXPECT_EQ(code, 0) << child->err();
    if (c.when == When::streaming)
      EXPECT_TRUE(roku->wait_for_line("^keypress Home$", 5s)) << child->err();
    child.reset();
    xvfb.resume();
    pulse.resume();
  }
}

}  // namespace
