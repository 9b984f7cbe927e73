// The portal's screen where no portal answers: the broadcast must fail with a reason that
// says what to install, not mirror nothing; and through the stand-in portal casting
// tools/pipewire-producer, when its pictures are taken. (The real desktop session is
// exercised by tests/wayland.)

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <thread>

#include "platform/replaykit/portal_video_source.h"
#include "support/arrival_times.h"
#include "support/scoped_env.h"
#include "support/standin_portal.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using namespace std::chrono_literals;

TEST(PortalVideoSource, WithoutASessionBusOpenFailsNamingThePortalPackages) {
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                      "unix:path=" + (test::home() / "no-bus-here").string());
  PortalVideoSource source(test::home() / "token", 30);
  const auto reason = source.open();
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, no_portal_message());
  EXPECT_NE(reason->find("xdg-desktop-portal-gnome"), std::string::npos) << *reason;
  EXPECT_NE(reason->find("xdg-desktop-portal-kde"), std::string::npos) << *reason;
  EXPECT_NE(reason->find("xdg-desktop-portal-wlr"), std::string::npos) << *reason;
  EXPECT_EQ(source.description(), "portal@30");
}

TEST(PortalVideoSource, TakesAFrameThatComesBetweenTicksWhenItComesButAtMostOnePictureATick) {
  // A compositor sends a moving screen's frames whenever they are drawn, which may be just
  // after a tick. One tick a second here; the producer sends a frame when told.
  test::StandinPortal portal(nullptr, {"--producer", (test::bin_dir() / "pipewire-producer").string(),
                                       "--producer-option=--on-request"});
  if (portal.skipped()) GTEST_SKIP() << portal.problem();
  ASSERT_TRUE(portal.running()) << portal.problem();
  const auto producer_line = portal.lines_starting("producer ");
  ASSERT_EQ(producer_line.size(), 1u);
  const pid_t producer = pid_t(std::stoi(producer_line[0].substr(9)));
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", portal.bus_address());
  PortalVideoSource source(test::home() / "token", 1);
  ASSERT_EQ(source.open(), std::nullopt);

  using Clock = std::chrono::steady_clock;
  test::ArrivalTimes arrivals;
  const Clock::time_point started = Clock::now();  // the ticks come at started + whole seconds
  source.start(arrivals.sink(),
               [](const replaykit::CaptureSource::End& end) { ADD_FAILURE() << end.reason; });
  auto arrival = [&](std::size_t index) { return arrivals.at(index); };
  // The first frame, sent when the stream started.
  ASSERT_TRUE(test::wait_until([&] { return arrival(0).has_value(); }));
  // The tick after the one that took it finds nothing new; a frame comes half-way to the next.
  const auto tick = started + std::chrono::ceil<std::chrono::seconds>(*arrival(0) - started + 1ms);
  std::this_thread::sleep_until(tick + 500ms);
  ASSERT_EQ(kill(producer, SIGUSR2), 0);
  ASSERT_TRUE(test::wait_until([&] { return arrival(1).has_value(); }, 5s));
  EXPECT_LT(*arrival(1) - tick, 800ms) << "the frame waited for the next tick";

  // A second frame in the same tick waits for the next one.
  ASSERT_EQ(kill(producer, SIGUSR2), 0);
  ASSERT_TRUE(test::wait_until([&] { return arrival(2).has_value(); }, 5s));
  EXPECT_GE(*arrival(2) - tick, 900ms) << "two pictures in one tick";

  // The tick after that finds nothing and waits; a stop ends the wait at once.
  std::this_thread::sleep_until(tick + 2200ms);
  const auto stopping = Clock::now();
  source.stop();
  EXPECT_LT(Clock::now() - stopping, 500ms) << "the stop waited for the frame's wait";
}

TEST(PortalVideoSource, AStreamThatCannotBeReadEndsTheDesktopsSharing) {
  // The portal hands out a node that PipeWire does not have.
  test::StandinPortal portal(nullptr, {"--producer", (test::bin_dir() / "pipewire-producer").string(), "--wrong-node"});
  if (portal.skipped()) GTEST_SKIP() << portal.problem();
  ASSERT_TRUE(portal.running()) << portal.problem();
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", portal.bus_address());
  PortalVideoSource source(test::home() / "token", 30);
  const auto reason = source.open();
  ASSERT_TRUE(reason);
  EXPECT_FALSE(source.user_declined());
  // The session the desktop shares through is closed with the attempt, not left casting.
  EXPECT_TRUE(test::wait_until([&] { return portal.has_line_starting("Close"); }, 5s))
      << *reason << "\n" << ::testing::PrintToString(portal.lines());
}
