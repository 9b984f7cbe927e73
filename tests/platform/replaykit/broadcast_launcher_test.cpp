// The picker's broadcast process: started in a session of its own, found through its lock
// whoever started it, stopped with SIGTERM, and its failure reason kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "child_process.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/broadcast_launcher.h"
#include "platform/replaykit/broadcast_lock.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::replaykit {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::wait_until;

std::string broadcast_program() { return (test::bin_dir() / "pavonar-broadcast").string(); }

BroadcastLauncher launcher(std::vector<std::string> args = {"--video", "synthetic:64x36@5", "--audio", "none"}) {
  return BroadcastLauncher(broadcast_program(), std::move(args), foundation::paths::settings_dir());
}

TEST(BroadcastLauncher, StartsInASessionOfItsOwnAndStopsWithSigterm) {
  auto picker = launcher();
  std::string problem;
  ASSERT_TRUE(picker.start(problem)) << problem;
  const auto status = picker.status();
  ASSERT_TRUE(status.running);
  // Its own session and process group: closing the app's terminal or group spares it.
  EXPECT_EQ(getsid(status.pid), status.pid);
  EXPECT_EQ(getpgid(status.pid), status.pid);
  // It takes the lock that tells others it runs.
  ASSERT_TRUE(wait_until([&] { return BroadcastLock::holder(broadcast_lock_path()) == status.pid; }));

  EXPECT_FALSE(picker.start(problem));
  EXPECT_THAT(problem, HasSubstr("already running"));

  ASSERT_TRUE(picker.stop());
  ASSERT_TRUE(wait_until([&] { return !picker.status().running; }, 20s));
  EXPECT_FALSE(picker.status().failed_status);
  EXPECT_FALSE(picker.stop());
}

// A broadcast started before the app (here: from a shell) is seen, refuses a second one,
// and is stopped by the picker.
TEST(BroadcastLauncher, FindsAndStopsABroadcastStartedElsewhere) {
  auto other = test::ChildProcess::spawn({broadcast_program(), "--video", "synthetic:64x36@5", "--audio", "none"});
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->wait_for_stderr("Broadcasting video from", 20s)) << other->err();

  auto picker = launcher();
  EXPECT_EQ(picker.status().pid, other->pid());
  EXPECT_TRUE(picker.status().running);
  std::string problem;
  EXPECT_FALSE(picker.start(problem));

  // The program itself also refuses to run twice on one settings suite.
  auto second = test::ChildProcess::spawn({broadcast_program(), "--video", "none", "--audio", "none"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code(20s), 2);
  EXPECT_THAT(second->err(), HasSubstr("Another broadcast is running (process " + std::to_string(other->pid())));

  ASSERT_TRUE(picker.stop());
  EXPECT_EQ(other->exit_code(20s), 0);
  EXPECT_FALSE(picker.status().running);
}

// The reason is what the program wrote besides its log lines: one line, or a whole message.
// The program's log file keeps it too.
TEST(BroadcastLauncher, KeepsTheReasonOfAFailedBroadcast) {
  struct Case {
    std::vector<std::string> args;
    const char* device_id;
    const char* reason_begins;
    const char* reason_ends;
  };
  const Case cases[] = {
      {{"--video", "x11", "--audio", "none"}, "127.0.0.1", "Screen capture failed: cannot open display :4242", ":4242"},
      // A chosen Roku that does not answer cannot get its channel launched.
      {{"--video", "synthetic:64x36@5", "--audio", "none"}, "127.0.0.1", "Roku channel not installed\n\nPlease click",
       "(app not started)"},
      // A chosen Roku without an address is refused at the start.
      {{"--video", "synthetic:64x36@5", "--audio", "none"}, "", "pavonar-broadcast: roku.deviceID is empty",
       "such as \"192.168.1.20\""},
  };
  test::ScopedEnv display("DISPLAY", ":4242");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.device_id);
    foundation::UserDefaults::suite("group.pavonar")->set_string("roku.deviceID", c.device_id);
    foundation::UserDefaults::suite("group.pavonar")->synchronize();
    auto picker = launcher(c.args);
    std::string problem;
    ASSERT_TRUE(picker.start(problem)) << problem;
    ASSERT_TRUE(wait_until([&] { return !picker.status().running; }, 20s));
    const auto status = picker.status();
    EXPECT_EQ(status.failed_status, 2);
    EXPECT_EQ(status.failure_reason.rfind(c.reason_begins, 0), 0u) << status.failure_reason;
    EXPECT_TRUE(status.failure_reason.ends_with(c.reason_ends)) << status.failure_reason;
    EXPECT_THAT(status.failure_reason, ::testing::Not(HasSubstr("pavonar-broadcast[")));
    const std::string first_line = std::string(c.reason_begins).substr(0, std::string(c.reason_begins).find('\n'));
    std::ifstream file(foundation::paths::state_dir() / "pavonar-broadcast.log");
    const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_THAT(logged, HasSubstr("] error: " + first_line)) << logged;
  }

  // The next start forgets it; a stop at once is no failure either.
  foundation::UserDefaults::suite("group.pavonar")->set_object("roku.deviceID", nullptr);
  foundation::UserDefaults::suite("group.pavonar")->synchronize();
  auto ok = launcher({"--video", "none", "--audio", "none"});
  std::string problem;
  ASSERT_TRUE(ok.start(problem)) << problem;
  ok.stop();
  EXPECT_TRUE(wait_until([&] { return !ok.status().running; }, 20s));
  EXPECT_FALSE(ok.status().failed_status);
}

TEST(BroadcastLauncher, AProgramThatCannotStartSaysWhy) {
  BroadcastLauncher missing(test::bin_dir() / "no-such-program", {}, foundation::paths::settings_dir());
  std::string problem;
  EXPECT_FALSE(missing.start(problem));
  EXPECT_THAT(problem, HasSubstr("no-such-program cannot be started"));
  EXPECT_FALSE(missing.status().running);
}

}  // namespace
}  // namespace pavonar::replaykit
