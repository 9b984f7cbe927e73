// The screen-sharing portal's client against the stand-in portal on a private session bus:
// a kept choice that is damaged or refused brings the dialog back and the new choice is kept;
// a portal that is not installed and one that does not answer are told apart; every attempt
// that fails closes the sessions it made and says why; an interrupted attempt is the only
// one that gives up.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/replaykit/screencast_portal.h"
#include "support/scoped_env.h"
#include "support/standin_portal.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using namespace std::chrono_literals;

namespace {

// Serves as both the kept token and the `--issued` option in the one case where the portal
// recognises the choice. The two must match, or the dialog would come up there.
constexpr const char* kIssued = "5d0e6f3a-9b1c-4e2d-8f7a-6c5b4a3e2d1f";
constexpr const char* kBackend = "org.freedesktop.impl.portal.desktop.standin";

std::size_t count_lines(const test::StandinPortal& portal, const std::string& line) {
  const auto all = portal.lines();
  return std::size_t(std::count(all.begin(), all.end(), line));
}

// A folder of .portal files where the stand-in's backend is the one that does screen casts.
std::filesystem::path standin_portals() {
  const auto portals = test::home() / "portals";
  std::filesystem::create_directories(portals);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a client can read the folder.
  std::ofstream(portals / "standin.portal")
      << "[portal]\nDBusName=" << kBackend
      << "\nInterfaces=org.freedesktop.impl.portal.ScreenCast;\nUseIn=standin\n";
  return portals;
}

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
  // Has the full 8-4-4-4-12 form, so the client sends it and the refusal comes from the portal.
  // The truncated case has 8 digits in the last group instead of 12 and is dropped before anything
  // is sent.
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
    // Each case leaves a freshly kept token behind, which would otherwise be the next case's
    // starting point. `remove_all` also copes with a folder and with a path that does not exist.
    std::filesystem::remove_all(file);
    // The label picks this case out, because its `kept` is empty just like the empty file's.
    // Rewording the label in the table means rewording it here, or the case turns into a second
    // empty-file one.
    if (std::string_view(c.what) == "a folder in the token's place")
      std::filesystem::create_directory(file);
    else
      std::ofstream(file, std::ios::binary) << c.kept;

    ScreenCastPortal cast_portal(file, 5s);
    ScreenCastPortal::Failure failure;
    int asked = 0;  // for the dialog, which the picker then says is being chosen
    auto cast = cast_portal.open(failure, [&] { ++asked; });
    ASSERT_TRUE(cast) << failure.reason << "\n" << portal.err();
    // Taking the descriptor makes the test its owner. Nothing here reads the stream, so it is
    // closed at once rather than left open through the remaining cases.
    close(cast->take_pipewire_fd());
    EXPECT_EQ(cast->stream().node_id, 42u);
    EXPECT_EQ(asked, c.restored ? 0 : 1);

    const auto selects = portal.lines_starting("SelectSources ");
    std::vector<std::string> expected;
    // The file holds the token and a newline, but the request carries the token alone: 37 bytes
    // kept, 36 characters sent. Every case marked `sent` has a non-empty `kept`, so there is a
    // last byte to cut.
    if (c.sent) expected.push_back("SelectSources restore_token=" + c.kept.substr(0, c.kept.size() - 1) + " persist_mode=2");
    if (!c.restored) expected.push_back("SelectSources restore_token=none persist_mode=2");
    // Comparing the whole list checks the order too. A refused token gives two requests, first
    // with the token and then with none; a restored one gives the first alone, and an unusable
    // file gives the second alone.
    EXPECT_EQ(selects, expected);
    EXPECT_EQ(portal.lines_starting("dialog").size(), c.restored ? 0u : 1u);
    EXPECT_EQ(portal.lines_starting("restored").size(), c.restored ? 1u : 0u);
    // Only the session that shares is left open: a refused one was closed first.
    EXPECT_EQ(portal.lines_starting("Close").size(), c.sent && !c.restored ? 1u : 0u);
    // One token is expected in every case, the restored one included, and the file must end up
    // with exactly that token. The 6 cut off below is the length of "token ".
    const auto issued = portal.lines_starting("token ");
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(test::file_contents(file), issued[0].substr(6) + "\n");
    // The mode must be 0600, since whoever can read the token could present it in place of the
    // user's choice. The mask leaves out the set-id and sticky bits.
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
    // A new bus for each case, so that a service file or a portal name from one case cannot change
    // what the next one finds.
    test::PrivateSessionBus bus;
    if (!bus.running()) GTEST_SKIP() << bus.problem();
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The bus then knows how to start the portal, but the program exits with failure at once. That
    // makes the portal installed yet unstartable, which must not be reported as missing.
    if (c.activatable_but_broken) bus.add_service("org.freedesktop.portal.Desktop", "/bin/false");
    std::unique_ptr<test::StandinPortal> portal;
    if (!c.standin.empty()) {
      portal = std::make_unique<test::StandinPortal>(&bus, c.standin);
      ASSERT_TRUE(portal->running()) << portal->problem();
    }

    ScreenCastPortal cast_portal(test::home() / "screen-share-token", 2s);
    // `open()` blocks, so it runs on its own thread while this one kills the portal and limits the
    // wait. Only the reason is handed back; the cast, if there is one, ends inside the lambda.
    auto opened = std::async(std::launch::async, [&] {
      ScreenCastPortal::Failure failure;
      auto cast = cast_portal.open(failure);
      return failure.reason;
    });
    if (c.vanish_in_dialog) {
      // The kill has to come after the Start request has arrived. Any earlier, it would test a
      // portal lost during the setup calls instead of one lost under its dialog.
      ASSERT_TRUE(test::wait_until([&] { return portal->has_line_starting("Start"); }));
      portal->signal(SIGKILL);
    }
    // Ten seconds is well beyond the client's own limit of 2 s. Without the interrupt, `get()`
    // below would block for as long as `open()` does.
    if (opened.wait_for(10s) != std::future_status::ready) {
      cast_portal.interrupt();  // so that the open() gives up and the test can go on
      ADD_FAILURE() << "the open() is still waiting after 10 s";
    }
    const std::string error = opened.get();
    EXPECT_EQ(error, c.expected);
    const bool install_advice = error.find("Install the portal") != std::string::npos;
    // Checks both directions: the advice to install must be there when nothing provides the
    // portal, and absent in the other three cases, where the portal is installed.
    EXPECT_EQ(install_advice, c.expected == portal_not_installed_message()) << error;
  }
}

TEST(ScreenCastPortal, AFailedAttemptClosesEverySessionItMadeAndSaysWhy) {
  test::PrivateSessionBus bus;
  if (!bus.running()) GTEST_SKIP() << bus.problem();
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  test::ScopedEnv portals("XDG_DESKTOP_PORTAL_DIR", standin_portals().string());
  enum class Under { nothing, backend_goes, interrupt };  // what happens while the dialog is open
  struct Case {
    const char* what;
    std::vector<std::string> options;  // the stand-in's, besides its backend
    Under under;
    std::string reason;  // the beginning of it; empty: the cast runs
    bool cancelled = false;
  };
  const std::string backend_failed = portal_failed_message(kBackend, "journalctl --user -b");
  // The two `--fail-create` rows fix the number of tries: after one failure the second
  // CreateSession succeeds and the cast runs, after two the attempt gives up with its own message.
  const Case cases[] = {
      {"the user cancels the dialog", {"--cancel"}, Under::nothing, no_screen_chosen_message(), true},
      {"the backend is not ready at the first CreateSession", {"--fail-create", "1"}, Under::nothing, ""},
      {"CreateSession fails twice", {"--fail-create", "2"}, Under::nothing, no_portal_session_message()},
      {"SelectSources fails", {"--fail", "select"}, Under::nothing, backend_failed},
      {"Start fails before any dialog", {"--fail", "start"}, Under::nothing, backend_failed},
      {"OpenPipeWireRemote fails", {"--fail", "pipewire"}, Under::nothing,
       "Screen capture failed: the portal gave no PipeWire connection"},
      {"the backend goes away under the dialog", {"--never-start"}, Under::backend_goes, portal_gone_message(kBackend)},
      {"the attempt is interrupted under the dialog", {"--never-start"}, Under::interrupt,
       "Screen capture stopped while waiting for the screen-sharing portal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = c.options;
    options.insert(options.end(), {"--backend", kBackend});
    test::StandinPortal portal(&bus, options);
    ASSERT_TRUE(portal.running()) << portal.problem();
    // A case whose cast runs keeps a token. Left in place, it would go out with the next case's
    // SelectSources and might spare the dialog that the case depends on.
    std::filesystem::remove(test::home() / "screen-share-token");

    ScreenCastPortal cast_portal(test::home() / "screen-share-token", 5s);
    // The other thread writes this by reference, so it is read only after `get()`. Being declared
    // before the future, it also outlives it: on an early return the future's destructor waits for
    // `open()` first.
    ScreenCastPortal::Failure failure;
    auto opened = std::async(std::launch::async, [&] { return cast_portal.open(failure); });
    if (c.under != Under::nothing) {
      ASSERT_TRUE(test::wait_until([&] { return portal.has_line_starting("Start"); }));
      if (c.under == Under::backend_goes) portal.signal(SIGUSR2);
      if (c.under == Under::interrupt) cast_portal.interrupt();
    }
    if (opened.wait_for(10s) != std::future_status::ready) {
      cast_portal.interrupt();
      ADD_FAILURE() << "the open() is still waiting after 10 s";
    }
    auto cast = opened.get();
    EXPECT_EQ(cast != nullptr, c.reason.empty()) << failure.reason;
    // `rfind` from position 0 matches at the start only, so this is a prefix check. For the case
    // that succeeds the prefix is empty and matches anything; the check above covers that one.
    EXPECT_EQ(failure.reason.rfind(c.reason, 0), 0u) << failure.reason;
    EXPECT_EQ(failure.cancelled, c.cancelled);
    // A running cast still holds its session, so it has to be let go before the sessions are
    // counted.
    cast.reset();
    // Every session the stand-in made was closed by the time the attempt or the cast was over.
    const auto made = count_lines(portal, "CreateSession");
    // The closes may reach the log a little later than the attempt ends, hence the wait. `made`
    // can be read once, because no attempt is running that could add a session.
    EXPECT_TRUE(test::wait_until([&] { return count_lines(portal, "Close") == made; }, 5s))
        << made << " sessions made:\n" << ::testing::PrintToString(portal.lines());
  }
}

TEST(ScreenCastPortal, AnInterruptedAttemptLeavesTheNextOneAlone) {
  test::PrivateSessionBus bus;
  if (!bus.running()) GTEST_SKIP() << bus.problem();
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // Declared outside the block because both attempts must go through the same object; a new one
  // could not show that an old interrupt lingers.
  ScreenCastPortal cast_portal(test::home() / "screen-share-token", 5s);
  {
    test::StandinPortal stuck(&bus, {"--never-start"});
    ASSERT_TRUE(stuck.running()) << stuck.problem();
    ScreenCastPortal::Failure failure;
    auto opened = std::async(std::launch::async, [&] { return cast_portal.open(failure); });
    ASSERT_TRUE(test::wait_until([&] { return stuck.has_line_starting("Start"); }));
    cast_portal.interrupt();
    ASSERT_EQ(opened.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(opened.get());
  }
  // A stop that comes when no attempt runs is no stop of the next one either.
  cast_portal.interrupt();
  test::StandinPortal portal(&bus, {});
  ASSERT_TRUE(portal.running()) << portal.problem();
  ScreenCastPortal::Failure failure;
  auto cast = cast_portal.open(failure);
  ASSERT_TRUE(cast) << failure.reason;
  EXPECT_EQ(cast->stream().node_id, 42u);
}

// Of the backends that do screen casts, the one meant for this desktop serves the cast: another
// desktop's backend that happens to run, and goes, is none of the cast's business.
TEST(ScreenCastPortal, OnlyTheBackendServingTheCastEndsIt) {
  test::PrivateSessionBus bus;
  if (!bus.running()) GTEST_SKIP() << bus.problem();
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const auto portals = standin_portals();
  const std::string other = "org.freedesktop.impl.portal.desktop.other";
  std::ofstream(portals / "other.portal")
      << "[portal]\nDBusName=" << other << "\nInterfaces=org.freedesktop.impl.portal.ScreenCast;\nUseIn=other\n";
  test::ScopedEnv folder("XDG_DESKTOP_PORTAL_DIR", portals.string());
  test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "Standin");
  test::StandinPortal portal(&bus, {"--backend", kBackend});
  ASSERT_TRUE(portal.running()) << portal.problem();
  auto other_backend = test::ChildProcess::spawn(
      {"/usr/bin/python3", "-c",
       "import gi\nfrom gi.repository import Gio, GLib\n"
       "bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)\n"
       "bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',"
       " GLib.Variant('(su)', ('" + other + "', 4)), None, Gio.DBusCallFlags.NONE, -1, None)\n"
       "print('owned', flush=True)\nGLib.MainLoop().run()\n"},
      {{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, {}});
  ASSERT_TRUE(other_backend);
  // The script prints this after it has been given the name. Both backends are then on the bus
  // before `open()` chooses, and the later kill really makes a name disappear.
  ASSERT_TRUE(test::wait_until([&] { return other_backend->out().find("owned") != std::string::npos; }))
      << other_backend->err();

  ScreenCastPortal cast_portal(test::home() / "screen-share-token", 5s);
  ScreenCastPortal::Failure failure;
  auto cast = cast_portal.open(failure);
  ASSERT_TRUE(cast) << failure.reason;
  other_backend.reset();  // killed
  // An empty result means the cast was still running after the full 500 ms, time enough for news
  // of the lost name to arrive.
  EXPECT_EQ(cast->ended(500ms), std::nullopt);
  // The counterpart to the check above: losing the serving backend does end the cast, so the
  // earlier silence was not just a client that watches nothing.
  portal.signal(SIGUSR2);
  const auto end = cast->ended(5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, portal_gone_message(kBackend));
  EXPECT_TRUE(end->failed);
}

}  // namespace
