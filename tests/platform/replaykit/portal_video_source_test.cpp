// The portal's screen where no portal answers: the broadcast must fail with a reason that
// says what to install, not mirror nothing. (The real desktop session is exercised by
// tests/wayland.)

#include <gtest/gtest.h>

#include "platform/replaykit/portal_video_source.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;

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
