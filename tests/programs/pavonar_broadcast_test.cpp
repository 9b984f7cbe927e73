// pavonar-broadcast as a user runs it: options, the end by time or by signal, and the
// reason it gives when it cannot broadcast.

#include <gtest/gtest.h>
#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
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

namespace {

// A reader of the sound stream on a plain socket, which can stop reading for a while and then
// tell how much was waiting for it.
class SoundReader {
 public:
  explicit SoundReader(uint16_t port) : port_(port) {}
  ~SoundReader() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects, asks for the sound and reads the response and WAV headers; asks again while the
  // answer is the header alone (no sound has been captured yet).
  bool start() {
    return pavonar::test::wait_until([this] { return try_start(); }, 20s);
  }

  bool try_start() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A receive buffer of a device's size: what the reader's own kernel holds is not ours to
    // bound (a desktop's grows to megabytes), what the broadcast holds is.
    const int receive_buffer = 32 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const std::string request = "GET /audio.wav HTTP/1.1\r\nsound: 1\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
    std::string received;
    while (received.find("\r\n\r\n") == std::string::npos || received.size() < received.find("\r\n\r\n") + 4 + 44) {
      char buffer[4096];
      const auto n = receive(buffer, sizeof buffer, 10s);
      if (n <= 0) return false;
      received.append(buffer, std::size_t(n));
    }
    return true;
  }

  // Reads as the sound comes for `duration`; false when the stream ends.
  bool read_for(std::chrono::milliseconds duration) {
    for (const auto end = std::chrono::steady_clock::now() + duration; std::chrono::steady_clock::now() < end;) {
      char buffer[65536];
      if (receive(buffer, sizeof buffer, 2s) <= 0) return false;
    }
    return true;
  }

  // Bytes that arrive at once after a pause, up to the first gap of 15 ms (live sound comes
  // in chunks every 21 ms): what had piled up for this reader.
  std::optional<std::size_t> backlog() {
    std::size_t total = 0;
    for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      char buffer[65536];
      const auto n = receive(buffer, sizeof buffer, 15ms);
      if (n == 0) return std::nullopt;  // closed
      if (n < 0) return total;          // the gap
      total += std::size_t(n);
    }
    return std::nullopt;
  }

 private:
  // Bytes read; 0 at the end of the stream; -1 when nothing came within `timeout`.
  ssize_t receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
    pollfd poll_fd{fd_, POLLIN, 0};
    if (::poll(&poll_fd, 1, int(timeout.count())) <= 0) return -1;
    const auto n = ::recv(fd_, buffer, size, 0);
    return n < 0 ? 0 : n;
  }

  uint16_t port_;
  int fd_ = -1;
};

// The port from the broadcast's start line; 0 when it does not come.
uint16_t server_port(ChildProcess& child) {
  const std::string marker = "Proxy server started on port ";
  if (!child.wait_for_stderr(marker, 20s)) return 0;
  return static_cast<uint16_t>(std::stoi(child.err().substr(child.err().find(marker) + marker.size())));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// A chosen Roku that is no IPv4 address, or an interface that does not exist, would leave the
// mirror with nobody (a host name even launched the channel and then shut the Roku out).
TEST(PavonarBroadcast, RefusesARokuOrInterfaceItCannotUseWithStatus2) {
  namespace common = pavonar::common;
  const std::string wanted = "; it must be the Roku's IPv4 address as text, such as \"192.168.1.20\"";
  struct Case {
    nlohmann::ordered_json device_id;
    const char* interface;
    std::string says;
  };
  const Case cases[] = {
      {"roku-living-room.local", nullptr, "roku.deviceID holds \"roku-living-room.local\"" + wanted},
      {"http://192.168.1.20:8060/", nullptr, "roku.deviceID holds \"http://192.168.1.20:8060/\"" + wanted},
      {"", nullptr, "roku.deviceID is empty" + wanted},
      {3232235796, nullptr, "roku.deviceID holds 3232235796" + wanted},
      {nlohmann::ordered_json::array({"192.168.1.20"}), nullptr, "roku.deviceID holds [\"192.168.1.20\"]" + wanted},
      {"127.0.0.1", "pavonar-none0",
       "PAVONAR_INTERFACE names \"pavonar-none0\", but this machine has no such interface (it has lo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device_id.dump());
    auto settings = pavonar::foundation::UserDefaults::suite(common::kSuiteName);
    settings->set_object(common::kDeviceID, c.device_id);
    settings->synchronize();
    ChildProcess::Environment environment;
    if (c.interface) environment.set.push_back(std::string("PAVONAR_INTERFACE=") + c.interface);
    auto child = broadcast({"--video", "synthetic:320x180@30", "--audio", "none", "--duration", "10"}, environment);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->exit_code(30s), 2) << child->err();
    EXPECT_NE(child->err().find("pavonar-broadcast: " + c.says), std::string::npos) << child->err();
  }
}

// A reader of the sound that stops for a while (a stalled network) hears live sound again
// when it reads on: what piled up meanwhile was dropped, not queued for it.
TEST(PavonarBroadcast, SoundIsLiveAgainAfterTheReaderStalls) {
  auto settings = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
  settings->set_bool(pavonar::common::kAudio, true);
  settings->synchronize();
  auto child = broadcast({"--video", "synthetic:320x180@30", "--audio", "synthetic"});
  ASSERT_TRUE(child);
  const uint16_t port = server_port(*child);
  ASSERT_NE(port, 0) << child->err();
  LoopbackClient images(port);  // the first connection starts the capture
  ASSERT_TRUE(images.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(images.read_response());

  constexpr double kBytesPerSecond = 48000 * 2 * 8;
  SoundReader reader(port);
  ASSERT_TRUE(reader.start()) << child->err();
  ASSERT_TRUE(reader.read_for(500ms));
  std::this_thread::sleep_for(2s);  // the stall itself
  const auto backlog = reader.backlog();
  ASSERT_TRUE(backlog);
  const double lag = double(*backlog) / kBytesPerSecond;
  std::printf("[ figure   ] sound behind live after a 2 s stall: %.3f s\n", lag);
  // A few chunks of 21 ms and the reader's own buffer; seconds before the send buffer was
  // bounded.
  EXPECT_LT(lag, 0.5);
  child->err();
  child->signal(SIGTERM);
  EXPECT_EQ(child->exit_code(20s), 0) << child->err();
}

// The terminal shows the server's port, warnings and failures; --verbose (or PAVONAR_VERBOSE)
// shows every line; the file keeps every line either way. Without a quality setting the first
// frame has no encoder session yet: an expected failure, an info line.
TEST(PavonarBroadcast, TheTerminalShowsThePortAndProblemsAndTheFileKeepsEveryLine) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    std::vector<std::string> args = {"--video", "synthetic:320x180@30", "--audio", "none"};
    if (verbose) args.push_back("--verbose");
    auto child = broadcast(args, {{}, {"PAVONAR_VERBOSE"}});
    ASSERT_TRUE(child);
    const uint16_t port = server_port(*child);
    ASSERT_NE(port, 0) << child->err();
    LoopbackClient receiver(port);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(receiver.send("GET /frame HTTP/1.1\r\nUser-Agent: Roku/DVP-12.5\r\n\r\n"));
      ASSERT_TRUE(receiver.read_response());
    }
    // A warning: a request header without end.
    LoopbackClient rude(port);
    std::string endless = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i) endless += "X-Line: " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(rude.send(endless));
    EXPECT_TRUE(rude.closed_by_peer());
    ASSERT_TRUE(child->wait_for_stderr("its request header has too many lines", 20s)) << child->err();
    const auto log_file = pavonar::test::home() / "state" / "pavonar-broadcast.log";
    EXPECT_TRUE(pavonar::test::wait_until(
        [&] { return read_text(log_file).find("] info: Failed to encode frame with code: -17001\n") != std::string::npos; },
        20s))
        << read_text(log_file);
    child->signal(SIGTERM);
    EXPECT_EQ(child->exit_code(20s), 0) << child->err();

    const std::string& terminal = child->err();
    EXPECT_EQ(terminal.find("Proxy GET: GET /frame") != std::string::npos, verbose) << terminal;
    EXPECT_EQ(terminal.find("-[SampleHandler loadProxy]") != std::string::npos, verbose) << terminal;
    EXPECT_EQ(terminal.find("Failed to encode frame") != std::string::npos, verbose) << terminal;
    const std::string file = read_text(pavonar::test::home() / "state" / "pavonar-broadcast.log");
    EXPECT_NE(file.find("] debug: Proxy GET: GET /frame\n"), std::string::npos) << file;
    EXPECT_NE(file.find("] info: -[SampleHandler loadProxy]\n"), std::string::npos) << file;
    EXPECT_NE(file.find("] notice: Proxy server started on port " + std::to_string(port) + "\n"), std::string::npos);
    std::filesystem::remove(pavonar::test::home() / "state" / "pavonar-broadcast.log");
  }
}

// Without its resources the broadcast says in one line what is missing, where it looked and
// what brings them back, and the receiver still gets a picture of its size.
TEST(PavonarBroadcast, WithoutItsResourcesSaysWhereItLookedAndStillServesAPicture) {
  const auto root = pavonar::test::home() / "no-resources";
  auto child = broadcast({"--video", "none", "--audio", "none"}, {{"PAVONAR_BUNDLE_ROOT=" + root.string()}, {"PAVONAR_VERBOSE"}});
  ASSERT_TRUE(child);
  const uint16_t port = server_port(*child);
  ASSERT_NE(port, 0) << child->err();
  LoopbackClient receiver(port);
  ASSERT_TRUE(receiver.send("GET / HTTP/1.1\r\n\r\n"));
  auto response = receiver.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(jpeg_size(response->body), (std::pair<int, int>{1280, 720}));
  child->signal(SIGTERM);
  EXPECT_EQ(child->exit_code(20s), 0) << child->err();
  EXPECT_NE(child->err().find("] Resources missing: there is no folder " + (root / "PavonarBroadcast").string() +
                              ", so the Roku shows a black picture instead of the waiting picture and analytics "
                              "stays off; set PAVONAR_BUNDLE_ROOT to the share/pavonar folder of a build or an "
                              "installation, or unset it.\n"),
            std::string::npos)
      << child->err();
  // The line says it all: what it lacks is not reported again on the terminal.
  EXPECT_EQ(child->err().find("Analytics configuration"), std::string::npos) << child->err();
}
