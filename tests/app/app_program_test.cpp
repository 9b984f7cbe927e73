// pavonar as CI runs it: under the offscreen platform it starts, writes the first-run
// settings, starts analytics and quits by itself or on a signal, with status 0.

#include <gtest/gtest.h>
#include <signal.h>

#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/child_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using pavonar::test::ChildProcess;

std::unique_ptr<ChildProcess> pavonar_app(std::vector<std::string> args) {
  args.insert(args.begin(), (pavonar::test::bin_dir() / "pavonar").string());
  auto child = ChildProcess::spawn(args, {{"QT_QPA_PLATFORM=offscreen"}, {}});
  if (!child) ADD_FAILURE() << "cannot start " << args[0];
  return child;
}

TEST(PavonarApp, QuitAfterLaunchLeavesTheFirstRunSettingsAndExits0) {
  auto child = pavonar_app({"--quit-after-launch"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code(30s), 0) << child->err();
  auto suite = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
  EXPECT_TRUE(suite->bool_for_key(pavonar::common::kFirstRunDone30));
  EXPECT_EQ(suite->integer_for_key(pavonar::common::kQuality), 50);
  EXPECT_NE(child->err().find("Analytics started"), std::string::npos) << child->err();
}

TEST(PavonarApp, EndsCleanlyOnSigtermAndSigint) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    auto child = pavonar_app({});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait_for_stderr("Analytics started", 30s)) << child->err();
    child->signal(signal_number);
    EXPECT_EQ(child->exit_code(30s), 0) << child->err();
  }
}

TEST(PavonarApp, RefusesUnknownOptions) {
  auto child = pavonar_app({"--no-such-option"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code(30s), 64);
  EXPECT_NE(child->err().find("unknown option '--no-such-option'"), std::string::npos) << child->err();
}

}  // namespace
