// pavonar-broadcast mirroring a screen cast through the stand-in portal (tools/pipewire-producer
// on a private PipeWire) follows the desktop ending the cast: the desktop closing the portal's
// session is the user's Stop (an ordinary end), the portal or its desktop backend going away
// is a failure; either ends the broadcast within 2 s, saying why.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/paths.h"
#include "platform/replaykit/broadcast_launcher.h"
#include "platform/replaykit/child_process.h"
#include "platform/replaykit/screencast_portal.h"
#include "support/roku_sim_process.h"
#include "support/scoped_env.h"
#include "support/standin_portal.h"
#include "support/test_support.h"
#include "../services/roku_test_support.h"

using pavonar::test::ChildProcess;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBackend = "org.freedesktop.impl.portal.desktop.standin";

std::string log_file_text() {
  return pavonar::test::file_contents(pavonar::test::home() / "state" / "pavonar-broadcast.log");
}

TEST(PortalBroadcast, EndsWithinTwoSecondsOfTheDesktopEndingTheCastSayingWhy) {
  struct Case {
    const char* what;
    int signal;  // to the stand-in portal
    int status;
    std::string reason;
    const char* logged;  // the cause, in the log file
  };
  const Case cases[] = {
      {"the desktop closes the session", SIGUSR1, 0,
       pavonar::replaykit::sharing_stopped_message(), "The desktop closed the screen-sharing session"},
      {"the portal goes away", SIGKILL, 2,
       pavonar::replaykit::portal_gone_message("org.freedesktop.portal.Desktop"),
       "org.freedesktop.portal.Desktop lost its owner"},
      {"its desktop backend goes away", SIGUSR2, 2, pavonar::replaykit::portal_gone_message(kBackend),
       "org.freedesktop.impl.portal.desktop.standin lost its owner"},
  };
  // The backends the portal reads, as the desktop installs them.
  const auto portals = pavonar::test::home() / "portals";
  std::filesystem::create_directories(portals);
  std::ofstream(portals / "standin.portal")
      << "[portal]\nDBusName=" << kBackend
      << "\nInterfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;\n"
         "UseIn=standin\n";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pavonar::test::StandinPortal portal(
        nullptr, {"--producer", (pavonar::test::bin_dir() / "pipewire-producer").string(), "--backend", kBackend});
    if (portal.skipped()) GTEST_SKIP() << portal.problem();
    ASSERT_TRUE(portal.running()) << portal.problem();
    auto roku = pavonar::services::test::start_sim({"--no-sound"});
    ASSERT_TRUE(roku);
    {
      auto settings = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
      settings->set_string(pavonar::common::kDeviceID, roku->address());
      settings->synchronize();
    }
    auto child = ChildProcess::spawn(
        {(pavonar::test::bin_dir() / "pavonar-broadcast").string(), "--video", "portal@30", "--audio",
         "none"},
        {{"DBUS_SESSION_BUS_ADDRESS=" + portal.bus_address(), "XDG_DESKTOP_PORTAL_DIR=" + portals.string()},
         {}});
    ASSERT_TRUE(child);
    ASSERT_TRUE(roku->wait_for_line("^frames [1-9]", 30s)) << child->err() << portal.err();

    const auto cause = std::chrono::steady_clock::now();
    portal.signal(c.signal);
    const auto code = child->exit_code(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - cause);
    std::printf("[ figure   ] %s: status %d, %lld ms after the cause\n", c.what, code.value_or(-1),
                static_cast<long long>(took.count()));
    EXPECT_EQ(code, c.status) << child->err();
    EXPECT_LE(took, 2s);
    EXPECT_NE(child->err().find(c.reason + "\n"), std::string::npos) << child->err();
    EXPECT_NE(log_file_text().find(c.logged), std::string::npos) << log_file_text();
    // The receiver channel was closed, as at every end.
    EXPECT_TRUE(roku->wait_for_line("^keypress Home$", 5s)) << child->err();
  }
}

// Cancelling the desktop's "Screen Share" dialog is the user's choice: the picker says no
// screen was chosen, not that the broadcast failed.
TEST(PortalBroadcast, ACancelledChoiceOfTheScreenIsNoFailure) {
  pavonar::test::PrivateSessionBus bus;
  if (!bus.running()) GTEST_SKIP() << bus.problem();
  pavonar::test::StandinPortal portal(&bus, {"--cancel"});
  ASSERT_TRUE(portal.running()) << portal.problem();
  pavonar::test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  {
    auto settings = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
    settings->set_string(pavonar::common::kDeviceID, "127.0.0.1");
    settings->synchronize();
  }
  pavonar::replaykit::BroadcastLauncher launcher((pavonar::test::bin_dir() / "pavonar-broadcast").string(),
                                                 {"--video", "portal@30", "--audio", "none"},
                                                 pavonar::foundation::paths::settings_dir());
  std::string problem;
  ASSERT_TRUE(launcher.start(problem)) << problem;
  ASSERT_TRUE(pavonar::test::wait_until([&] { return !launcher.status().running; }, 20s));
  const auto status = launcher.status();
  EXPECT_FALSE(status.failed_status) << status.failure_reason;
  EXPECT_EQ(status.declined_reason, pavonar::replaykit::no_screen_chosen_message());
  EXPECT_EQ(portal.lines_starting("dialog").size(), 1u);
}

}  // namespace
