// pavonar-broadcast as a user runs it: options, the end by time or by signal, and the
// reason it gives when it cannot broadcast.

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/replaykit/child_process.h"
#include "support/test_support.h"

using pavonar::test::ChildProcess;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<ChildProcess> broadcast(std::vector<std::string> args,
                                        ChildProcess::Environment environment = {}) {
  args.insert(args.begin(), (pavonar::test::bin_dir() / "pavonar-broadcast").string());
  auto child = ChildProcess::spawn(args, environment);
  if (!child) ADD_FAILURE() << "cannot start " << args[0];
  return child;
}

}  // namespace

TEST(PavonarBroadcast, FinishesByItselfAfterTheDuration) {
  auto child = broadcast({"--video", "synthetic:320x180@30", "--audio", "none", "--duration", "1"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code(20s), 0) << child->err();
}

TEST(PavonarBroadcast, FinishesAndExits0OnSigtermAndSigint) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    auto child = broadcast({"--video", "synthetic:320x180@30", "--audio", "synthetic"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait_for_stderr("Broadcasting video from synthetic 320x180@30", 20s))
        << child->err();
    child->signal(signal_number);
    EXPECT_EQ(child->exit_code(20s), 0) << child->err();
  }
}

TEST(PavonarBroadcast, ExplainsAScreenItCannotCaptureAndExits2) {
  auto child = broadcast({"--video", "x11", "--audio", "none"}, {{}, {"DISPLAY"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code(20s), 2);
  EXPECT_NE(
      child->err().find("Screen capture failed: no display to capture (DISPLAY is not set)\n"),
      std::string::npos)
      << child->err();
}

TEST(PavonarBroadcast, RejectsBadUsageWithStatus64AndShowsHelp) {
  const std::vector<std::vector<std::string>> bad = {
      {"--frobnicate"},
      {"--duration", "soon"},
      {"--duration", "0"},
      {"--video", "webcam"},
      {"--audio"},
      {"stray"},
      {"--video", "synthetic:1x"},
  };
  for (const auto& args : bad) {
    auto child = broadcast(args);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->exit_code(20s), 64) << args[0];
    EXPECT_NE(child->err().find("Usage: pavonar-broadcast"), std::string::npos) << args[0];
  }
  auto help = broadcast({"--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->exit_code(20s), 0);
  EXPECT_NE(help->out().find("--video SOURCE"), std::string::npos);
}
