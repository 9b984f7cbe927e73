// The simulated Roku as tests and the demo drive it: ECP answers byte for byte, the device
// state its commands change, the failure modes, and the receiver channel playing from a
// frame server.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/shared_settings.h"
#include "ecp_client.h"
#include "fake_frame_server.h"
#include "platform/foundation/user_defaults.h"
#include "support/roku_sim_process.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
using pavonar::test::ecp_request;
using pavonar::test::EcpReply;
using pavonar::test::FakeFrameServer;
using pavonar::test::RokuSimProcess;

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string fixture(const std::string& name) {
  return read_file(std::filesystem::path(std::getenv("PAVONAR_SOURCE_DIR")) / "tools/roku-sim/fixtures" / name);
}

std::string jpeg(int width, int height) {
  std::vector<unsigned char> pixels(std::size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = static_cast<unsigned char>((x + y) & 0xff);
  tjhandle encoder = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 80, 0);
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(encoder);
  return bytes;
}

std::optional<EcpReply> ecp(RokuSimProcess& sim, const std::string& method, const std::string& target) {
  return ecp_request(sim.address(), sim.port(), method, target);
}

unsigned status_of(RokuSimProcess& sim, const std::string& method, const std::string& target) {
  auto reply = ecp(sim, method, target);
  return reply ? reply->status : 0;
}

// Matches the status line that is exactly `text`.
RokuSimProcess::LineTest is(const std::string& text) {
  return [text](const std::string& line) { return line == text; };
}

// What a "frames N fps F bytes B audio_seconds S bad_frames K waiting_frames W distinct_frames D"
// line says.
struct Progress {
  unsigned long long frames = 0, bytes = 0, bad_frames = 0, waiting_frames = 0, distinct_frames = 0;
  double fps = 0, audio_seconds = 0;
};

std::optional<Progress> progress_of(const std::string& line) {
  Progress p;
  if (std::sscanf(line.c_str(),
                  "frames %llu fps %lf bytes %llu audio_seconds %lf bad_frames %llu waiting_frames %llu "
                  "distinct_frames %llu",
                  &p.frames, &p.fps, &p.bytes, &p.audio_seconds, &p.bad_frames, &p.waiting_frames,
                  &p.distinct_frames) != 7)
    return std::nullopt;
  return p;
}

RokuSimProcess::LineTest progress_where(std::function<bool(const Progress&)> test) {
  return [test](const std::string& line) {
    auto progress = progress_of(line);
    return progress && test(*progress);
  };
}

std::string launch_receiver_target(uint16_t port) {
  return "/launch/518207?ip=127.0.0.1&p=" + std::to_string(port);
}

}  // namespace

TEST(RokuSimEcp, AnswersQueriesWithTheRecordedTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::string fixture;
  };
  const Case cases[] = {
      {{}, "/query/device-info", "device-info.xml"},
      {{"--name", "Whcowork TV", "--model", "LC-55LBU591U", "--model-number", "7000X", "--serial", "YN00RW847759",
        "--udn", "29780022-9c0c-10ef-808f-00f48d382d34"},
       "/",
       "description.xml"},
      {{"--installed", "31012,tvinput.hdmi1,11,12,13,837,2285,28"}, "/query/apps", "apps.xml"},
      {{"--installed", "11", "--apps-format", "single"}, "/query/apps", "apps-single.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto sim = RokuSimProcess::start(c.args);
    ASSERT_TRUE(sim);
    auto reply = ecp(*sim, "GET", c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->field("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(reply->body, fixture(c.fixture));
    EXPECT_EQ(sim->stop(), 0);
  }
}

TEST(RokuSimEcp, PutsTheGivenIdentityIntoBothDescriptions) {
  auto sim = RokuSimProcess::start({"--name", "Den & <Kids>", "--model", "Roku Ultra", "--model-number", "4800X",
                                    "--serial", "X00000000001"});
  ASSERT_TRUE(sim);
  auto info = ecp(*sim, "GET", "/query/device-info");
  auto description = ecp(*sim, "GET", "/");
  ASSERT_TRUE(info && description);
  for (const char* text : {"<user-device-name>Den &amp; &lt;Kids&gt;</user-device-name>",
                           "<model-name>Roku Ultra</model-name>", "<model-number>4800X</model-number>",
                           "<serial-number>X00000000001</serial-number>", "<device-id>X00000000001</device-id>"})
    EXPECT_NE(info->body.find(text), std::string::npos) << text;
  for (const char* text : {"<friendlyName>Den &amp; &lt;Kids&gt;</friendlyName>", "<modelName>Roku Ultra</modelName>",
                           "<modelNumber>4800X</modelNumber>", "<serialNumber>X00000000001</serialNumber>"})
    EXPECT_NE(description->body.find(text), std::string::npos) << text;

  // A serial of its own gives the device a UDN of its own, the same in both answers.
  auto between = [](const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open) + open.size();
    return text.substr(start, text.find(close, start) - start);
  };
  std::string udn = between(info->body, "<udn>", "</udn>");
  EXPECT_NE(udn, "015e5108-9000-1046-8035-b0a737964dfb");
  EXPECT_EQ(between(description->body, "<UDN>", "</UDN>"), "uuid:" + udn);
  EXPECT_EQ(sim->stop(), 0);
}

TEST(RokuSimEcp, LaunchesInstalledChannelsOnlyAndRecordsEveryCommand) {
  auto sim = RokuSimProcess::start({"--installed", "11,12=My Movies"});
  ASSERT_TRUE(sim);
  struct Case {
    std::string method, target;
    unsigned status;
    std::string line;
  };
  const Case cases[] = {
      {"POST", "/launch/12?contentId=a%20b%26c&mediaType=movie", 200, "launch 12 contentId=a b&c mediaType=movie"},
      {"POST", "/launch/12", 200, "launch 12"},
      {"POST", "/launch/518207?ip=127.0.0.1&p=1", 404, "refused 404 POST /launch/518207?ip=127.0.0.1&p=1"},
      {"POST", "/keypress/Home", 200, "keypress Home"},
      {"POST", "/keypress/Lit_%C3%A9", 200, "keypress Lit_%C3%A9"},
      {"POST", "/keypress/PowerOn", 200, "keypress PowerOn"},
      {"POST", "/keydown/Up", 200, "keydown Up"},
      {"POST", "/keyup/Up", 200, "keyup Up"},
      {"GET", "/keypress/Home", 404, "refused 404 GET /keypress/Home"},
      {"GET", "/query/apps", 200, "query apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = ecp(*sim, c.method, c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(sim->wait_for_line(is(c.line)));
  }
  auto apps = ecp(*sim, "GET", "/query/apps");
  ASSERT_TRUE(apps);
  EXPECT_NE(apps->body.find("<app id=\"12\" type=\"appl\" version=\"4.2.81179021\">My Movies</app>"),
            std::string::npos);
  EXPECT_EQ(sim->stop(), 0);
}

// As a Roku does: the home screen at start and after Home, else the channel last launched
// (the store for a store page).
TEST(RokuSimEcp, SaysWhichChannelIsInFront) {
  auto sim = RokuSimProcess::start({"--installed", "11,12=My Movies,518207"});
  ASSERT_TRUE(sim);
  const std::string kHome = "<active-app>\n\t<app>Roku</app>\n</active-app>\n";
  struct Step {
    std::string command;  // POST target, or empty
    std::string in_front;
  };
  const Step steps[] = {
      {"", kHome},
      {"/launch/518207?ip=127.0.0.1&p=1", "<app id=\"518207\" type=\"appl\" version=\"1.4.2\">Pavonar</app>"},
      {"/launch/12", "<app id=\"12\" type=\"appl\" version=\"4.2.81179021\">My Movies</app>"},
      {"/launch/11?ContentID=518207", "<app id=\"11\" type=\"appl\" version=\"2.6.6\">Roku Channel Store</app>"},
      {"/keypress/Home", kHome},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    if (!step.command.empty()) {
      ASSERT_EQ(status_of(*sim, "POST", step.command), 200u);
    }
    auto reply = ecp(*sim, "GET", "/query/active-app");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->field("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_TRUE(reply->body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n")) << reply->body;
    EXPECT_NE(reply->body.find(step.in_front), std::string::npos) << reply->body;
  }
  EXPECT_EQ(sim->stop(), 0);
}

TEST(RokuSimEcp, StorePageIsAcceptedOrRefusedAsTheModeSays) {
  struct Case {
    std::string mode;
    unsigned status;
  };
  for (const Case& c : {Case{"accept", 200}, Case{"limited-401", 401}, Case{"limited-403", 403}}) {
    SCOPED_TRACE(c.mode);
    auto sim = RokuSimProcess::start({"--store", c.mode});
    ASSERT_TRUE(sim);
    auto reply = ecp(*sim, "POST", "/launch/11?ContentID=518207");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 401) {
      auto challenge = reply->field("WWW-Authenticate");
      ASSERT_TRUE(challenge);
      EXPECT_EQ(challenge->rfind("Digest realm=", 0), 0u) << *challenge;
    }
    if (c.status == 403) {
      EXPECT_EQ(reply->body, "ECP command not allowed in Limited mode.");
    }
    if (c.status == 200) {
      EXPECT_TRUE(sim->wait_for_line("^launch 11 ContentID=518207$"));
    }
    // Other commands are not concerned.
    EXPECT_EQ(status_of(*sim, "POST", "/keypress/Select"), 200u);
    EXPECT_EQ(sim->stop(), 0);
  }
}

TEST(RokuSimEcp, LimitedModeRefusesCommandsButAnswersQueries) {
  auto sim = RokuSimProcess::start({"--limited"});
  ASSERT_TRUE(sim);
  for (const char* target : {"/keypress/Home", "/launch/12", "/input?a=1"}) {
    auto reply = ecp(*sim, "POST", target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 403u) << target;
    EXPECT_EQ(reply->body, "ECP command not allowed in Limited mode.");
  }
  EXPECT_EQ(status_of(*sim, "GET", "/query/apps"), 200u);
  EXPECT_EQ(status_of(*sim, "GET", "/query/device-info"), 200u);
  EXPECT_EQ(sim->stop(), 0);
}

TEST(RokuSimEcp, SelectOnTheAcceptedStorePageInstallsTheChannel) {
  auto sim = RokuSimProcess::start({"--installed", "11", "--install-on-select"});
  ASSERT_TRUE(sim);
  EXPECT_EQ(status_of(*sim, "POST", "/launch/518207"), 404u);

  // Home leaves the store page: Select then chooses nothing.
  EXPECT_EQ(status_of(*sim, "POST", "/launch/11?ContentID=518207"), 200u);
  EXPECT_EQ(status_of(*sim, "POST", "/keypress/Home"), 200u);
  EXPECT_EQ(status_of(*sim, "POST", "/keypress/Select"), 200u);
  EXPECT_EQ(status_of(*sim, "POST", "/launch/518207"), 404u);

  EXPECT_EQ(status_of(*sim, "POST", "/launch/11?ContentID=518207"), 200u);
  EXPECT_EQ(status_of(*sim, "POST", "/keypress/Select"), 200u);
  EXPECT_TRUE(sim->wait_for_line("^installed 518207$"));
  auto apps = ecp(*sim, "GET", "/query/apps");
  ASSERT_TRUE(apps);
  EXPECT_NE(apps->body.find("<app id=\"518207\" type=\"appl\" version=\"1.4.2\">Pavonar</app>"), std::string::npos);
  EXPECT_EQ(status_of(*sim, "POST", "/launch/518207"), 200u);
  EXPECT_EQ(sim->stop(), 0);

  // Without the option the store page accepts Select and installs nothing.
  auto plain = RokuSimProcess::start({"--installed", "11"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(status_of(*plain, "POST", "/launch/11?ContentID=518207"), 200u);
  EXPECT_EQ(status_of(*plain, "POST", "/keypress/Select"), 200u);
  EXPECT_EQ(status_of(*plain, "POST", "/launch/518207"), 404u);
  EXPECT_EQ(plain->stop(), 0);
}

TEST(RokuSimEcp, AnswersLateOrNotAtAll) {
  auto slow = RokuSimProcess::start({"--delay-ms", "300"});
  ASSERT_TRUE(slow);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(*slow, "POST", "/keypress/Home"), 200u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(slow->stop(), 0);

  auto refusing = RokuSimProcess::start({"--refuse"});
  ASSERT_TRUE(refusing);
  EXPECT_FALSE(ecp(*refusing, "GET", "/query/device-info"));
  EXPECT_EQ(refusing->stop(), 0);
}

TEST(RokuSimEcp, AnswersOnTheChosenAddress) {
  auto sim = RokuSimProcess::start({"--address", "127.0.0.2"});
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->address(), "127.0.0.2");
  EXPECT_EQ(status_of(*sim, "GET", "/query/device-info"), 200u);
  EXPECT_EQ(sim->stop(), 0);
}

TEST(RokuSimCommandLine, RejectsBadUsageWith64AndListsItsOptions) {
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "70000"}, {"--address", "roku.local"}, {"--store", "maybe"}, {"--apps-format", "newest"},
      {"--installed", "11,,12"}, {"--delay-ms", "-1"}, {"--fps", "fast"}, {"--frobnicate"}, {"stray"}};
  for (const auto& args : bad) {
    std::vector<std::string> argv = {(pavonar::test::bin_dir() / "roku-sim").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = pavonar::test::ChildProcess::spawn(argv);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->exit_code(10s), 64) << args[0];
    EXPECT_NE(child->err().find("Usage: roku-sim"), std::string::npos) << args[0];
  }
  auto help = pavonar::test::ChildProcess::spawn({(pavonar::test::bin_dir() / "roku-sim").string(), "--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->exit_code(10s), 0);
  for (const char* option : {"--address", "--port", "--installed", "--store", "--install-on-select", "--save-frame"})
    EXPECT_NE(help->out().find(option), std::string::npos) << option;
}

TEST(RokuSimCommandLine, ExplainsAPortItCannotOpen) {
  auto first = RokuSimProcess::start();
  ASSERT_TRUE(first);
  auto child = pavonar::test::ChildProcess::spawn(
      {(pavonar::test::bin_dir() / "roku-sim").string(), "--port", std::to_string(first->port())});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code(10s), 1);
  EXPECT_NE(child->err().find("cannot listen on 127.0.0.1:" + std::to_string(first->port())), std::string::npos);
  EXPECT_EQ(first->stop(), 0);
}

TEST(RokuSimReceiver, PlaysPicturesAndSoundFromTheLaunchedServerUntilHome) {
  const std::string picture = jpeg(1280, 720);
  FakeFrameServer server({picture, true, 2.0});
  const std::string port = std::to_string(server.port());
  const auto saved = pavonar::test::home() / "last.jpg";
  auto sim = RokuSimProcess::start({"--save-frame", saved.string()});
  ASSERT_TRUE(sim);

  EXPECT_EQ(status_of(*sim, "POST", launch_receiver_target(server.port())), 200u);
  EXPECT_TRUE(sim->wait_for_line(is("launch 518207 ip=127.0.0.1 p=" + port)));
  EXPECT_TRUE(sim->wait_for_line(is("receiver started 127.0.0.1:" + port)));
  EXPECT_TRUE(sim->wait_for_line(is("audio started rate=48000 channels=2 bits=64 format=3")));
  auto line = sim->wait_for_line(
      progress_where([](const Progress& p) { return p.frames >= 10 && p.audio_seconds >= 1.995; }), 20s);
  ASSERT_TRUE(line) << sim->process().out();
  auto progress = progress_of(*line);
  EXPECT_EQ(progress->bad_frames, 0u);
  EXPECT_EQ(progress->bytes, progress->frames * picture.size());
  EXPECT_EQ(progress->distinct_frames, 1u) << "the server answers with one picture every time";
  EXPECT_GT(progress->fps, 0);
  EXPECT_NEAR(progress->audio_seconds, 2.0, 0.005);

  // Pictures come one after the other on one kept-alive connection; sound on a second one.
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  const int image_connection = requests.front().connection;
  int audio_requests = 0;
  for (const auto& request : requests) {
    if (request.head.rfind("GET /audio.wav HTTP/1.1\r\n", 0) == 0) {
      ++audio_requests;
      EXPECT_NE(request.connection, image_connection);
      continue;
    }
    EXPECT_EQ(request.connection, image_connection);
    EXPECT_EQ(request.head.rfind("GET / HTTP/1.1\r\n", 0), 0u) << request.head;
    EXPECT_NE(request.head.find("\r\nUser-Agent: Roku/DVP-12.5 (12.5.0.4178)\r\n"), std::string::npos);
    EXPECT_NE(request.head.find("\r\nsound: 1\r\n"), std::string::npos);
  }
  EXPECT_EQ(audio_requests, 1);
  EXPECT_TRUE(pavonar::test::wait_until([&] { return read_file(saved) == picture; }));

  // Home ends the channel and lets both connections go.
  EXPECT_EQ(status_of(*sim, "POST", "/keypress/Home"), 200u);
  EXPECT_TRUE(sim->wait_for_line(is("receiver stopped")));
  EXPECT_TRUE(pavonar::test::wait_until([&] { return server.open_connections() == 0; }));
  EXPECT_EQ(sim->stop(), 0);
}

// Like a real Roku, the channel comes up a while after its launch; the broadcast's waiting
// picture is counted apart from pictures of the screen, and the first picture of the screen
// is announced once.
TEST(RokuSimReceiver, StartsLateAndCountsTheWaitingPictureApartFromTheScreen) {
  const std::string waiting =
      read_file(std::filesystem::path(std::getenv("PAVONAR_SOURCE_DIR")) /
                "resources/PavonarBroadcast/dummy_please_wait_1280x720.jpg");
  ASSERT_FALSE(waiting.empty());
  FakeFrameServer waiting_server({waiting, false, 0});
  FakeFrameServer screen_server({jpeg(1280, 720), false, 0});
  auto sim = RokuSimProcess::start({"--no-sound", "--receiver-delay-ms", "800"});
  ASSERT_TRUE(sim);

  const auto launched = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(*sim, "POST", launch_receiver_target(waiting_server.port())), 200u);
  ASSERT_TRUE(sim->wait_for_line(is("receiver started 127.0.0.1:" + std::to_string(waiting_server.port()))));
  EXPECT_GE(std::chrono::steady_clock::now() - launched, 800ms);
  auto line = sim->wait_for_line(progress_where([](const Progress& p) { return p.waiting_frames >= 5; }));
  ASSERT_TRUE(line) << sim->process().out();
  EXPECT_EQ(progress_of(*line)->frames, 0u);
  EXPECT_EQ(progress_of(*line)->bad_frames, 0u);

  // A new launch is a new run of the channel: late again, and its screen pictures count.
  EXPECT_EQ(status_of(*sim, "POST", launch_receiver_target(screen_server.port())), 200u);
  ASSERT_TRUE(sim->wait_for_line([](const std::string& l) { return l.rfind("first-screen after_ms ", 0) == 0; }))
      << sim->process().out();
  line = sim->wait_for_line(progress_where([](const Progress& p) { return p.frames >= 5; }));
  ASSERT_TRUE(line) << sim->process().out();
  EXPECT_EQ(progress_of(*line)->waiting_frames, 0u);
  for (const auto& status : sim->lines())
    if (status.rfind("first-screen ", 0) == 0) EXPECT_NE(status.find(" waiting_frames 0"), std::string::npos) << status;
  EXPECT_EQ(sim->stop(), 0);
}

TEST(RokuSimReceiver, ConnectsAgainWhenTheServerLetsTheConnectionGo) {
  struct Case {
    int pictures_per_connection;
    bool announce_close;
  };
  for (const Case& c : {Case{3, false}, Case{1, true}}) {
    SCOPED_TRACE(c.pictures_per_connection);
    FakeFrameServer server({jpeg(1280, 720), false, 0, c.pictures_per_connection, c.announce_close});
    auto sim = RokuSimProcess::start({"--no-sound", "--fps", "0"});
    ASSERT_TRUE(sim);
    EXPECT_EQ(status_of(*sim, "POST", launch_receiver_target(server.port())), 200u);
    auto line = sim->wait_for_line(progress_where([](const Progress& p) { return p.frames >= 10; }));
    ASSERT_TRUE(line);
    EXPECT_EQ(progress_of(*line)->bad_frames, 0u);
    EXPECT_GE(server.requests().back().connection, 4);
    for (const auto& status : sim->lines()) EXPECT_EQ(status.rfind("receiver error", 0), std::string::npos) << status;
    EXPECT_EQ(sim->stop(), 0);
  }
}

TEST(RokuSimReceiver, ReportsPicturesThatAreNotFullSizeJpegs) {
  const std::string small = jpeg(640, 360);
  const std::string full = jpeg(1280, 720);
  struct Case {
    std::string picture;
    std::string report;  // start of the bad-frame line
  };
  const Case cases[] = {
      {small, "bad-frame size 640x360 bytes " + std::to_string(small.size())},
      {"<html>busy</html>", "bad-frame not a JPEG"},
      {full.substr(0, full.size() / 2), "bad-frame decode failed"},
      {"", "bad-frame empty"},
  };
  // All at once: each waits for its receiver's first report.
  std::vector<std::unique_ptr<FakeFrameServer>> servers;
  std::vector<std::unique_ptr<RokuSimProcess>> sims;
  for (const auto& c : cases) {
    servers.push_back(std::make_unique<FakeFrameServer>(FakeFrameServer::Config{c.picture, false}));
    sims.push_back(RokuSimProcess::start({"--no-sound"}));
    ASSERT_TRUE(sims.back());
    EXPECT_EQ(status_of(*sims.back(), "POST", launch_receiver_target(servers.back()->port())), 200u);
  }
  for (std::size_t i = 0; i < sims.size(); ++i) {
    SCOPED_TRACE(cases[i].report);
    auto& sim = *sims[i];
    EXPECT_TRUE(sim.wait_for_line([&](const std::string& line) { return line.rfind(cases[i].report, 0) == 0; }));
    auto line = sim.wait_for_line(progress_where([](const Progress& p) { return p.bad_frames > 0; }));
    ASSERT_TRUE(line);
    EXPECT_EQ(progress_of(*line)->frames, 0u);
    EXPECT_EQ(sim.stop(), 0);
  }
}

TEST(RokuSimReceiver, AsksForSoundOnlyWhenWantedAndAllowed) {
  struct Case {
    std::vector<std::string> args;
    bool permission;
    bool announces_sound;
  };
  const Case cases[] = {{{"--no-sound"}, true, false}, {{}, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "sound not allowed" : "no sound");
    FakeFrameServer server({jpeg(1280, 720), c.permission});
    auto sim = RokuSimProcess::start(c.args);
    ASSERT_TRUE(sim);
    EXPECT_EQ(status_of(*sim, "POST", launch_receiver_target(server.port())), 200u);
    EXPECT_TRUE(pavonar::test::wait_until([&] { return server.requests().size() >= 10; }));
    for (const auto& request : server.requests()) {
      EXPECT_EQ(request.head.rfind("GET / ", 0), 0u) << request.head;
      EXPECT_EQ(request.head.find("\r\nsound: 1\r\n") != std::string::npos, c.announces_sound);
    }
    EXPECT_EQ(sim->stop(), 0);
  }
}

TEST(RokuSimReceiver, EachLaunchReplacesTheRunningReceiver) {
  FakeFrameServer first({jpeg(1280, 720), false});
  FakeFrameServer second({jpeg(1280, 720), false});
  auto sim = RokuSimProcess::start({"--no-sound"});
  ASSERT_TRUE(sim);
  auto playing = [&](FakeFrameServer& server) {
    return pavonar::test::wait_until([&] { return server.requests().size() >= 3; });
  };

  EXPECT_EQ(status_of(*sim, "POST", launch_receiver_target(first.port())), 200u);
  EXPECT_TRUE(playing(first));
  EXPECT_EQ(status_of(*sim, "POST", launch_receiver_target(second.port())), 200u);
  EXPECT_TRUE(sim->wait_for_line(is("receiver stopped")));
  EXPECT_TRUE(sim->wait_for_line(is("receiver started 127.0.0.1:" + std::to_string(second.port()))));
  EXPECT_TRUE(pavonar::test::wait_until([&] { return first.open_connections() == 0; }));
  EXPECT_TRUE(playing(second));

  // Another channel takes the screen.
  EXPECT_EQ(status_of(*sim, "POST", "/launch/12"), 200u);
  EXPECT_TRUE(sim->wait_for_line(is("receiver stopped")));
  EXPECT_TRUE(pavonar::test::wait_until([&] { return second.open_connections() == 0; }));

  // A launch that names no server the channel can reach still starts the channel, which
  // then has nothing to play.
  for (const std::string query : {"ip=127.0.0.1", "ip=127.0.0.1&p=0", "ip=my-computer&p=80", "p=80"}) {
    EXPECT_EQ(status_of(*sim, "POST", "/launch/518207?" + query), 200u) << query;
    EXPECT_TRUE(sim->wait_for_line([](const std::string& line) {
      return line.rfind("receiver error no server to play from: ", 0) == 0;
    })) << query;
  }
  EXPECT_EQ(sim->stop(), 0);
}

TEST(RokuSimReceiver, PlaysTheBroadcastOfPavonarBroadcast) {
  auto settings = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
  settings->set_bool(pavonar::common::kAudio, true);
  settings->synchronize();
  auto broadcast = pavonar::test::ChildProcess::spawn({(pavonar::test::bin_dir() / "pavonar-broadcast").string(),
                                                       "--video", "synthetic:1280x720@30", "--audio", "synthetic"});
  ASSERT_TRUE(broadcast);
  const std::string started = "Proxy server started on port ";
  ASSERT_TRUE(broadcast->wait_for_stderr(started, 20s)) << broadcast->err();
  const std::string& err = broadcast->err();
  const auto proxy_port = static_cast<uint16_t>(std::stoi(err.substr(err.find(started) + started.size())));

  auto sim = RokuSimProcess::start();
  ASSERT_TRUE(sim);
  EXPECT_EQ(status_of(*sim, "POST", launch_receiver_target(proxy_port)), 200u);
  EXPECT_TRUE(sim->wait_for_line(std::regex("^audio started rate=[0-9]+ channels=[12] bits=64 format=3$"), 20s));
  auto line = sim->wait_for_line(
      progress_where([](const Progress& p) { return p.frames >= 30 && p.audio_seconds >= 1; }), 20s);
  ASSERT_TRUE(line) << sim->process().out() << broadcast->err();
  EXPECT_EQ(progress_of(*line)->bad_frames, 0u) << sim->process().out();
  // The synthetic screen changes with every frame.
  EXPECT_GT(progress_of(*line)->distinct_frames, 1u) << *line;
  EXPECT_LE(progress_of(*line)->distinct_frames, progress_of(*line)->frames) << *line;

  EXPECT_EQ(status_of(*sim, "POST", "/keypress/Home"), 200u);
  EXPECT_TRUE(sim->wait_for_line(is("receiver stopped")));
  broadcast->signal(SIGTERM);
  EXPECT_EQ(broadcast->exit_code(20s), 0) << broadcast->err();
  EXPECT_EQ(sim->stop(), 0);
}
