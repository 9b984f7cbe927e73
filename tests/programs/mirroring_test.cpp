// Mirroring end to end: pavonar-broadcast with the simulated Roku chosen in the settings.
// The receiver channel is launched with our address and port, pictures and sound flow,
// the Roku is kept awake, Home closes the channel at the end, and a launch that fails ends
// the broadcast with the reason the user sees.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/own_address.h"
#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/child_process.h"
#include "support/roku_sim_process.h"
#include "../tools/ecp_client.h"
#include "support/test_support.h"
#include "../services/roku_test_support.h"

using pavonar::test::ChildProcess;
using pavonar::test::RokuSimProcess;
using namespace std::chrono_literals;

namespace {

struct Settings {
  std::string device_id;
  std::optional<std::string> model_name = std::string("Roku Ultra");
  bool manual_connected = false;
  bool dev = false;
  bool audio = true;
};

void seed(const Settings& settings) {
  namespace common = pavonar::common;
  auto suite = pavonar::foundation::UserDefaults::suite(common::kSuiteName);
  suite->set_string(common::kDeviceID, settings.device_id);
  if (settings.model_name) suite->set_string(common::kModelName, *settings.model_name);
  suite->set_bool(common::kManualConnected, settings.manual_connected);
  suite->set_bool(common::kDev, settings.dev);
  suite->set_bool(common::kAudio, settings.audio);
  suite->synchronize();
}

void set_sound(bool on) {
  auto suite = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
  suite->set_bool(pavonar::common::kAudio, on);
  suite->synchronize();
}

std::unique_ptr<ChildProcess> broadcast(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {(pavonar::test::bin_dir() / "pavonar-broadcast").string(), "--video",
                                    "synthetic:1280x720@30", "--audio", "synthetic"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = ChildProcess::spawn(args);
  if (!child) ADD_FAILURE() << "cannot start pavonar-broadcast";
  return child;
}

// The port pavonar-broadcast's server listens on, from its log.
std::optional<std::string> proxy_port(ChildProcess& child) {
  if (!child.wait_for_stderr("Proxy server started on port ", 20s)) return std::nullopt;
  std::smatch match;
  const std::string err = child.err();
  static const std::regex kPort("Proxy server started on port ([0-9]+)");
  if (!std::regex_search(err, match, kPort)) return std::nullopt;
  return match[1];
}

// The numbers of the receiver's latest status line.
struct ReceiverStatus {
  long frames = 0;
  double fps = 0;
  long bytes = 0;
  double audio_seconds = 0;
  long bad_frames = 0;
};
std::optional<ReceiverStatus> parse_status(const std::string& line) {
  static const std::regex kStatus(
      "^frames ([0-9]+) fps ([0-9.]+) bytes ([0-9]+) audio_seconds ([0-9.]+) bad_frames ([0-9]+)");
  std::smatch m;
  if (!std::regex_search(line, m, kStatus)) return std::nullopt;
  return ReceiverStatus{std::stol(m[1]), std::stod(m[2]), std::stol(m[3]), std::stod(m[4]), std::stol(m[5])};
}

std::string sim_lines(RokuSimProcess& roku) {
  std::string all;
  for (const auto& line : roku.lines()) all += line + "\n";
  return all;
}

TEST(Mirroring, FramesAndSoundReachTheRokuWhichIsKeptAwakeAndClosedWithHome) {
  const auto frame_path = pavonar::test::home() / "last-frame.jpg";
  auto roku = pavonar::services::test::start_sim({"--save-frame", frame_path.string()});
  ASSERT_TRUE(roku);
  seed({roku->address()});
  auto child = broadcast({"--keep-awake", "0.5"});
  ASSERT_TRUE(child);
  const auto port = proxy_port(*child);
  ASSERT_TRUE(port) << child->err();

  // The launch, as the Roku received it: our address and the server's port, in this order.
  const auto launch = roku->wait_for_line("^launch ", 20s);
  ASSERT_TRUE(launch) << child->err();
  EXPECT_EQ(*launch, "launch 518207 ip=" + pavonar::common::getIPAddress() + " p=" + *port);
  // The program's log comes through a pipe of its own, which may lag behind the Roku's.
  EXPECT_TRUE(child->wait_for_stderr("-[SampleHandler connectableDeviceReady:]", 20s)) << child->err();

  // Pictures flow and change; sound flows.
  std::optional<ReceiverStatus> status;
  ASSERT_TRUE(roku->wait_for_line(
      [&](const std::string& line) {
        status = parse_status(line);
        return status && status->frames >= 20 && status->audio_seconds >= 1.0;
      },
      30s))
      << child->err();
  EXPECT_EQ(status->bad_frames, 0);
  const std::string first = pavonar::test::file_contents(frame_path);
  ASSERT_TRUE(roku->wait_for_line([&](const std::string& line) {
    auto later = parse_status(line);
    return later && later->frames > status->frames + 10 && pavonar::test::file_contents(frame_path) != first;
  }));

  // The keep-awake key, repeatedly.
  ASSERT_TRUE(roku->wait_for_line("^keypress InstantReplay$")) << sim_lines(*roku);
  ASSERT_TRUE(roku->wait_for_line("^keypress InstantReplay$")) << sim_lines(*roku);

  // Sound switched off in the settings ends the sound stream; pictures go on.
  set_sound(false);
  ASSERT_TRUE(roku->wait_for_line("^audio ended")) << sim_lines(*roku);
  ASSERT_TRUE(roku->wait_for_line([&](const std::string& line) {
    auto later = parse_status(line);
    return later && later->fps > 0;
  }));

  // The end: Home closes the channel before the program exits.
  child->signal(SIGTERM);
  EXPECT_EQ(child->exit_code(20s), 0) << child->err();
  EXPECT_TRUE(roku->wait_for_line("^keypress Home$", 5s));
  EXPECT_EQ(roku->stop(), 0);
}

TEST(Mirroring, FirefoxReceiverGetsFramesOnFreshConnections) {
  auto roku = pavonar::services::test::start_sim(
      {"--no-sound", "--user-agent", "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"});
  ASSERT_TRUE(roku);
  seed({roku->address()});
  auto child = broadcast();
  ASSERT_TRUE(child);
  ASSERT_TRUE(roku->wait_for_line(
      [](const std::string& line) {
        auto status = parse_status(line);
        return status && status->frames >= 10;
      },
      30s))
      << child->err();
  child->signal(SIGTERM);
  EXPECT_EQ(child->exit_code(20s), 0) << child->err();
}

// Once the user has left the mirror for another channel, no remote key goes to the Roku:
// neither the keep-awake key nor Home at the end.
TEST(Mirroring, KeysGoOnlyToTheReceiverChannelInFront) {
  auto roku = pavonar::services::test::start_sim({"--no-sound"});
  ASSERT_TRUE(roku);
  seed({roku->address()});
  auto child = broadcast({"--keep-awake", "0.3", "--audio", "none"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(roku->wait_for_line("^launch 518207 ", 20s)) << child->err();
  ASSERT_TRUE(roku->wait_for_line("^keypress InstantReplay$")) << sim_lines(*roku);

  // The user starts another channel with the Roku's remote.
  auto other = pavonar::test::ecp_request(roku->address(), roku->port(), "POST", "/launch/12");
  ASSERT_TRUE(other);
  ASSERT_EQ(other->status, 200u);
  ASSERT_TRUE(roku->wait_for_line("^launch 12$"));
  // The broadcast keeps asking, and sends nothing.
  for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(roku->wait_for_line("^query active-app$")) << sim_lines(*roku);
  child->signal(SIGTERM);
  EXPECT_EQ(child->exit_code(20s), 0) << child->err();
  EXPECT_EQ(roku->stop(), 0);
  const auto lines = roku->lines();
  const auto left = std::find(lines.begin(), lines.end(), "launch 12");
  EXPECT_EQ(std::count_if(left, lines.end(), [](const std::string& line) { return line.starts_with("keypress"); }), 0)
      << sim_lines(*roku);
}

// A stop while the launch is on its way waits for the launch's answer and closes the
// channel it started; the launch answers late here, so the stop surely comes first.
TEST(Mirroring, StopDuringTheLaunchStillClosesTheChannel) {
  auto roku = pavonar::services::test::start_sim({"--launch-delay-ms", "1500"});
  ASSERT_TRUE(roku);
  seed({roku->address()});
  auto child = broadcast({"--audio", "none"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(roku->wait_for_line("^launch 518207 ", 20s)) << child->err();
  const auto asked = std::chrono::steady_clock::now();
  child->signal(SIGTERM);
  EXPECT_EQ(child->exit_code(30s), 0) << child->err();
  std::printf("[ figure   ] stop during a launch answered 1.5 s late: ended %lld ms after SIGTERM\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - asked)
                                         .count()));
  EXPECT_TRUE(roku->wait_for_line("^keypress Home$", 5s)) << sim_lines(*roku) << child->err();
}

// Launch failures end the broadcast with status 2 and the reason on stderr.
TEST(Mirroring, FailedLaunchGivesTheReasonForTheSituation) {
  const std::string tail =
      "please contact our support team and send us your Roku device model, which is:\n\n";
  const std::string not_installed =
      "\n\nRoku channel not installed\n\nPlease click 'Disconnect' and choose your Roku again to install the "
      "Pavonar Channel on your Roku.\n\nIf the Channel cannot be installed and the problem persists, " + tail;
  const std::string network_access =
      "\n\nPlease make sure that \"Network access\" is set to \"Default\" on your Roku. You can find this setting "
      "under Settings \u25BA System \u25BA Advanced system settings \u25BA Control by mobile apps \u25BA Network "
      "access.\n\nIf the problem persists, " + tail;
  const struct {
    const char* what;
    Settings settings;
    std::string reason;
  } cases[] = {
      {"channel missing", {"", std::string("Roku Ultra")}, not_installed + " Roku Ultra\n"},
      {"channel missing, no model", {"", std::nullopt}, not_installed + " (app not started)\n"},
      {"developer channel", {"", std::string("Roku Ultra"), true, true}, "\n\nRoku developer channel is not installed.\n"},
      {"connected by QR code", {"", std::string("Roku Ultra"), true}, network_access + "Roku Ultra\n"},
      {"connected by QR code, no model", {"", std::nullopt, true}, network_access + "(app not started)\n"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    auto roku = pavonar::services::test::start_sim({"--installed", "12"});
    ASSERT_TRUE(roku);
    c.settings.device_id = roku->address();
    std::filesystem::remove_all(pavonar::test::home() / "settings");
    seed(c.settings);
    auto child = broadcast({"--audio", "none"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->exit_code(20s), 2) << child->err();
    EXPECT_NE(child->err().find(c.reason), std::string::npos) << child->err();
    EXPECT_TRUE(roku->wait_for_line(c.settings.dev ? "^refused [0-9]+ POST /launch/dev" : "^refused [0-9]+ POST /launch/518207"));
    EXPECT_FALSE(roku->wait_for_line("^keypress Home", 0ms));  // nothing launched, nothing to close
  }
}

TEST(Mirroring, UnreachableRokuEndsTheBroadcast) {
  seed({pavonar::services::test::unique_loopback_address()});
  auto child = broadcast({"--audio", "none"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code(30s), 2) << child->err();
  EXPECT_NE(child->err().find("Roku channel not installed"), std::string::npos) << child->err();
}

}  // namespace
