// pavonar-broadcast as a user runs it: options, the end by time or by signal, and the
// reason it gives when it cannot broadcast.

#include <gtest/gtest.h>
#include <signal.h>

#include <turbojpeg.h>

#include <filesystem>
#include <vector>

#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/child_process.h"
#include "support/broken_settings.h"
#include "support/loopback_client.h"
#include "support/test_support.h"

using pavonar::test::ChildProcess;
using pavonar::test::LoopbackClient;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<ChildProcess> broadcast(std::vector<std::string> args,
                                        ChildProcess::Environment environment = {}) {
  args.insert(args.begin(), (pavonar::test::bin_dir() / "pavonar-broadcast").string());
  auto child = ChildProcess::spawn(args, environment);
  if (!child) ADD_FAILURE() << "cannot start " << args[0];
  return child;
}

std::pair<int, int> jpeg_size(const std::string& jpeg) {
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &width, &height,
                      &subsampling, &colorspace);
  tjDestroy(tj);
  return {width, height};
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

TEST(PavonarBroadcast, ServesTheMirroredScreenAndSoundToAReceiver) {
  auto settings = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
  settings->set_bool(pavonar::common::kAudio, true);
  settings->set_integer(pavonar::common::kQuality, 50);
  settings->synchronize();

  auto child = broadcast({"--video", "synthetic:886x1920@30,nv12,orientation=6", "--audio", "synthetic"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for_stderr("Proxy server started on port ", 20s)) << child->err();
  const std::string& err = child->err();
  auto at = err.find("Proxy server started on port ") + std::string("Proxy server started on port ").size();
  const auto port = static_cast<uint16_t>(std::stoi(err.substr(at)));

  // The receiver's first picture is the waiting picture; encoded frames follow and change.
  LoopbackClient images(port);
  auto request = [&] {
    child->err();  // keep the child's log flowing
    EXPECT_TRUE(images.send("GET / HTTP/1.1\r\nUser-Agent: Roku/DVP-12.5\r\n\r\n"));
    auto response = images.read_response();
    return response ? response->body : std::string();
  };
  const std::string waiting = request();
  ASSERT_EQ(waiting.substr(0, 2), "\xff\xd8");
  std::string first;
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    first = request();
    return !first.empty() && first != waiting;
  }, 20s));
  EXPECT_EQ(jpeg_size(first), (std::pair<int, int>{1280, 720}));
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    std::string next = request();
    return !next.empty() && next != first && next != waiting;
  }, 20s));

  // Sound: the stream header, the WAV header and 64-bit float samples.
  LoopbackClient audio(port);
  ASSERT_TRUE(audio.send("GET /audio.wav HTTP/1.1\r\nsound: 1\r\n\r\n"));
  auto header = audio.read_until("\r\n\r\n");
  ASSERT_TRUE(header);
  EXPECT_NE(header->find("Content-Type: audio/x-wav\r\n"), std::string::npos);
  auto wav = audio.read_exact(44);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_TRUE(audio.read_exact(8 * 2 * 256));

  child->signal(SIGTERM);
  EXPECT_EQ(child->exit_code(20s), 0) << child->err();
}

// Settings that cannot be read for now (a full disk, a file without permission) are no
// reason to throw them away: the file is kept as it was, and the broadcast, which would not
// know its Roku, ends with status 2 and says why. A read-only file still tells the Roku.
TEST(PavonarBroadcast, KeepsSettingsItCannotUseAndSaysWhy) {
  if (auto why = pavonar::test::broken_settings_unavailable()) GTEST_SKIP() << *why;
  using pavonar::test::SettingsTrouble;
  namespace common = pavonar::common;
  struct Case {
    SettingsTrouble trouble;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {SettingsTrouble::disk_full, 2, "the shared settings cannot be read"},
      {SettingsTrouble::no_permission, 2, "the shared settings cannot be read"},
      // Read, so the chosen Roku is tried (nothing answers there) and named in the reason.
      {SettingsTrouble::read_only_file, 2, "Seeded Roku 4660X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pavonar::test::describe(c.trouble));
    std::filesystem::remove_all(pavonar::test::after_dir().parent_path());
    {
      auto seed = pavonar::foundation::UserDefaults::suite(common::kSuiteName);
      seed->set_string(common::kDeviceID, "127.0.0.1");
      seed->set_string(common::kModelName, "Seeded Roku 4660X");
      seed->set_integer(common::kQuality, 75);
      seed->synchronize();
    }
    auto child = pavonar::test::ChildProcess::spawn(pavonar::test::with_broken_settings(
        c.trouble, {(pavonar::test::bin_dir() / "pavonar-broadcast").string(), "--video",
                    "synthetic:320x180@30", "--audio", "none", "--duration", "2"}));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->exit_code(30s), c.status) << child->err();
    EXPECT_NE(child->err().find(c.says), std::string::npos) << child->err();

    const auto names = pavonar::test::names_after();
    EXPECT_FALSE(names.empty());
    for (const auto& name : names) EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
    pavonar::test::read_settings_after([] {
      auto after = pavonar::foundation::UserDefaults::suite(common::kSuiteName);
      EXPECT_EQ(after->string_for_key(common::kDeviceID), "127.0.0.1");
      EXPECT_EQ(after->integer_for_key(common::kQuality), 75);
    });
  }
}

// At a low descriptor limit, hundreds of clients that never finish their request keep no
// receiver out, and the receiver that is being served goes on being served.
TEST(PavonarBroadcast, SlowClientsAtALowDescriptorLimitKeepNoReceiverOut) {
  auto child = ChildProcess::spawn({"/usr/bin/prlimit", "--nofile=128:128", "--",
                                    (pavonar::test::bin_dir() / "pavonar-broadcast").string(), "--video",
                                    "synthetic:320x180@30", "--audio", "none"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for_stderr("Proxy server started on port ", 20s)) << child->err();
  const std::string marker = "Proxy server started on port ";
  const auto port = static_cast<uint16_t>(std::stoi(child->err().substr(child->err().find(marker) + marker.size())));

  LoopbackClient receiver(port);
  // Pictures the receiver gets in one second, asking again as soon as each arrives.
  auto pictures_in_a_second = [&] {
    int count = 0;
    for (auto end = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < end; ++count) {
      child->err();  // keep the child's log flowing
      if (!receiver.send("GET / HTTP/1.1\r\n\r\n") || !receiver.read_response()) return -1;
    }
    return count;
  };
  const int before = pictures_in_a_second();
  ASSERT_GT(before, 0);

  std::vector<std::unique_ptr<LoopbackClient>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<LoopbackClient>(port, 2s));
    slow.back()->send("GET / HTTP/1.1\r\n");
  }
  LoopbackClient newcomer(port);
  ASSERT_TRUE(newcomer.send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(newcomer.read_response()) << child->err();
  const int during = pictures_in_a_second();
  EXPECT_GT(during, 0) << child->err();
  std::printf("[ figure   ] pictures a second at 128 descriptors: %d alone, %d beside 300 slow clients\n",
              before, during);
  child->signal(SIGTERM);
  EXPECT_EQ(child->exit_code(20s), 0) << child->err();
}
