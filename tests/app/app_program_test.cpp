// pavonar as CI runs it: under the offscreen platform it starts, writes the first-run
// settings, starts analytics and quits by itself or on a signal, with status 0.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/child_process.h"
#include "support/broken_settings.h"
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

// An interface that does not exist would leave the app without this machine's address.
TEST(PavonarApp, RefusesAnInterfaceThatDoesNotExistWithStatus2) {
  auto child = ChildProcess::spawn({(pavonar::test::bin_dir() / "pavonar").string(), "--quit-after-launch"},
                                   {{"QT_QPA_PLATFORM=offscreen", "PAVONAR_INTERFACE=pavonar-none0"}, {}});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code(30s), 2) << child->err();
  EXPECT_NE(child->err().find("pavonar: PAVONAR_INTERFACE names \"pavonar-none0\", but this machine has no such "
                              "interface"),
            std::string::npos)
      << child->err();
}

// Without a Qt platform plugin that can start, the app says why with status 2, not Qt's abort
// and its advice to reinstall: what to install only when Qt's Wayland plugin is missing, the
// plugin asked for when it is not there, and otherwise the display it cannot reach.
TEST(PavonarApp, WithoutAPlatformThatStartsSaysWhyWithStatus2) {
  namespace fs = std::filesystem;
  const fs::path home = pavonar::test::home();
  // A copy of the program whose Qt finds no plugins at all (qt.conf beside it moves them).
  const fs::path bare = home / "bare";
  fs::create_directories(bare / "plugins");
  fs::copy_file(pavonar::test::bin_dir() / "pavonar", bare / "pavonar", fs::copy_options::overwrite_existing);
  {
    std::ofstream conf(bare / "qt.conf");
    conf << "[Paths]\nPlugins = " << (bare / "plugins").string() << "\n";
  }
  const std::string install = "install Qt's Wayland platform plugin (Debian's qt6-wayland";
  struct Case {
    const char* name;
    fs::path program;
    std::vector<std::string> environment;
    const char* qt_says;
    std::string we_say;
  };
  const Case cases[] = {
      {"qt6-wayland installed, its display not there", pavonar::test::bin_dir() / "pavonar",
       {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=pavonar-nowhere"},
       "Could not load the Qt platform plugin \"wayland\"",
       "pavonar: the window cannot open, because the display \"pavonar-nowhere\" (WAYLAND_DISPLAY) cannot be "
       "reached. Start pavonar inside the desktop's session, where WAYLAND_DISPLAY or DISPLAY names its display."},
      {"the Wayland plugin missing", bare / "pavonar",
       {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=pavonar-nowhere"},
       "Could not find the Qt platform plugin \"wayland\"",
       "pavonar: the window cannot open, because no Qt platform plugin could start here. On a Wayland desktop, " +
           install},
      {"a plugin asked for that does not exist", pavonar::test::bin_dir() / "pavonar",
       {"QT_QPA_PLATFORM=pavonar-none"},
       "Could not find the Qt platform plugin \"pavonar-none\"",
       "pavonar: the window cannot open, because the Qt platform plugin \"pavonar-none\" that was asked for is "
       "not installed (installed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = c.environment;
    environment.push_back("XDG_RUNTIME_DIR=" + home.string());
    auto child = ChildProcess::spawn({c.program.string(), "--quit-after-launch"}, {environment, {"DISPLAY"}});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->exit_code(30s), 2) << child->err();
    EXPECT_NE(child->err().find(c.qt_says), std::string::npos) << child->err();
    EXPECT_NE(child->err().find(c.we_say), std::string::npos) << child->err();
    EXPECT_EQ(child->err().find("Reinstalling"), std::string::npos) << child->err();
    if (c.program == bare / "pavonar") continue;
    EXPECT_EQ(child->err().find(install), std::string::npos) << "qt6-wayland is installed: " << child->err();
  }
}

// Settings the app cannot use for now are kept as they are; the app still starts and ends.
TEST(PavonarApp, KeepsSettingsItCannotUse) {
  if (auto why = pavonar::test::broken_settings_unavailable()) GTEST_SKIP() << *why;
  using pavonar::test::SettingsTrouble;
  namespace common = pavonar::common;
  for (auto trouble : {SettingsTrouble::disk_full, SettingsTrouble::no_permission,
                       SettingsTrouble::read_only_file}) {
    SCOPED_TRACE(pavonar::test::describe(trouble));
    std::filesystem::remove_all(pavonar::test::after_dir().parent_path());
    {
      auto seed = pavonar::foundation::UserDefaults::suite(common::kSuiteName);
      seed->set_string(common::kDeviceID, "192.168.1.20");
      seed->set_integer(common::kQuality, 75);
      seed->synchronize();
    }
    auto child = ChildProcess::spawn(
        pavonar::test::with_broken_settings(
            trouble, {(pavonar::test::bin_dir() / "pavonar").string(), "--quit-after-launch"}),
        {{"QT_QPA_PLATFORM=offscreen"}, {}});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->exit_code(30s), 0) << child->err();
    for (const auto& name : pavonar::test::names_after())
      EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
    pavonar::test::read_settings_after([] {
      auto after = pavonar::foundation::UserDefaults::suite(common::kSuiteName);
      EXPECT_EQ(after->string_for_key(common::kDeviceID), "192.168.1.20");
      EXPECT_EQ(after->integer_for_key(common::kQuality), 75);
    });
  }
}

}  // namespace
