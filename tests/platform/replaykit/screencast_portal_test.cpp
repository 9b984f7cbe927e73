// The screen-sharing portal's client against the stand-in portal on a private session bus:
// a kept choice that is damaged or refused brings the dialog back and the new choice is kept;
// a portal that is not installed and one that does not answer are told apart.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/replaykit/screencast_portal.h"
#include "support/scoped_env.h"
#include "support/standin_portal.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIssued = "5d0e6f3a-9b1c-4e2d-8f7a-6c5b4a3e2d1f";

TEST(ScreenCastPortal, AKeptChoiceTheDesktopDoesNotTakeIsDeletedTheDialogComesAndTheNewOneIsKept) {
  test::PrivateSessionBus bus;
  if (!bus.running()) GTEST_SKIP() << bus.problem();
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());

  struct Case {
    const char* what;
    std::string kept;                  // the token file's bytes
    std::vector<std::string> options;  // the stand-in's
    bool sent;                         // the kept token goes out (and is refused)
    bool restored = false;             // the portal takes it: no dialog
  };
  const std::string refusable = "3b0c8fa4-1c2d-4e5f-8a9b-0c1d2e3f4a5b\n";
  const Case cases[] = {
      {"a token the portal gave", std::string(kIssued) + "\n", {"--issued", kIssued}, true, true},
      {"a truncated token", "3b0c8fa4-1c2d-4e5f-8a9b-0c1d2e3f\n", {}, false},
      {"a token that is not UTF-8", "3b0c8fa4-1c2d-4e5f-8a9b-0c1d2e3f\xff\xfe\n", {}, false},
      {"a token not of the portal's form", "remember-my-screen\n", {}, false},
      {"an empty file", "", {}, false},
      {"a token refused at SelectSources", refusable, {"--refuse-token", "select"}, true},
      {"a token refused at Start", refusable, {"--refuse-token", "start"}, true},
      {"a token answered with an error", refusable, {"--refuse-token", "error"}, true},
      {"a folder in the token's place", "", {}, false},
  };
  const auto file = test::home() / "screen-share-token";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::StandinPortal portal(&bus, c.options);
    ASSERT_TRUE(portal.running()) << portal.problem();
    std::filesystem::remove_all(file);
    if (std::string_view(c.what) == "a folder in the token's place")
      std::filesystem::create_directory(file);
    else
      std::ofstream(file, std::ios::binary) << c.kept;

    ScreenCastPortal cast_portal(file, 5s);
    std::string error;
    auto cast = cast_portal.open(error);
    ASSERT_TRUE(cast) << error << "\n" << portal.err();
    close(cast->pipewire_fd);
    EXPECT_EQ(cast->node_id, 42u);

    const auto selects = portal.lines_starting("SelectSources ");
    std::vector<std::string> expected;
    if (c.sent) expected.push_back("SelectSources restore_token=" + c.kept.substr(0, c.kept.size() - 1) + " persist_mode=2");
    if (!c.restored) expected.push_back("SelectSources restore_token=none persist_mode=2");
    EXPECT_EQ(selects, expected);
    EXPECT_EQ(portal.lines_starting("dialog").size(), c.restored ? 0u : 1u);
    EXPECT_EQ(portal.lines_starting("restored").size(), c.restored ? 1u : 0u);
    // Only the session that shares is left open: a refused one was closed first.
    EXPECT_EQ(portal.lines_starting("Close").size(), c.sent && !c.restored ? 1u : 0u);
    const auto issued = portal.lines_starting("token ");
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(test::file_contents(file), issued[0].substr(6) + "\n");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST(ScreenCastPortal, APortalThatIsNotInstalledAndOneThatDoesNotAnswerAreToldApart) {
  struct Case {
    const char* what;
    std::vector<std::string> standin;  // none: no stand-in runs
    bool activatable_but_broken = false;
    bool vanish_in_dialog = false;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing provides the portal", {}, false, false, portal_not_installed_message()},
      {"the portal cannot be started", {}, true, false,
       portal_not_answering_message("it could not be started")},
      {"the portal does not answer", {"--hang"}, false, false,
       portal_not_answering_message("no answer within 2 seconds")},
      {"the portal goes away while its dialog is open", {"--never-start"}, false, true,
       portal_not_answering_message("it went away without answering")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PrivateSessionBus bus;
    if (!bus.running()) GTEST_SKIP() << bus.problem();
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    if (c.activatable_but_broken) bus.add_service("org.freedesktop.portal.Desktop", "/bin/false");
    std::unique_ptr<test::StandinPortal> portal;
    if (!c.standin.empty()) {
      portal = std::make_unique<test::StandinPortal>(&bus, c.standin);
      ASSERT_TRUE(portal->running()) << portal->problem();
    }

    ScreenCastPortal cast_portal(test::home() / "screen-share-token", 2s);
    auto opened = std::async(std::launch::async, [&] {
      std::string error;
      auto cast = cast_portal.open(error);
      if (cast) close(cast->pipewire_fd);
      return error;
    });
    if (c.vanish_in_dialog) {
      ASSERT_TRUE(test::wait_until([&] { return portal->has_line_starting("Start"); }));
      portal->signal(SIGKILL);
    }
    if (opened.wait_for(10s) != std::future_status::ready) {
      cast_portal.interrupt();  // so that the open() gives up and the test can go on
      ADD_FAILURE() << "the open() is still waiting after 10 s";
    }
    const std::string error = opened.get();
    EXPECT_EQ(error, c.expected);
    const bool install_advice = error.find("Install the portal") != std::string::npos;
    EXPECT_EQ(install_advice, c.expected == portal_not_installed_message()) << error;
  }
}

}  // namespace
