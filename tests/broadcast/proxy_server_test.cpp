// The proxy server against a receiver-like client on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "receiver_wire.h"
#include "broadcast/sample_handler.h"
#include "common/shared_settings.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/log/log.h"
#include "support/decoded_picture.h"
#include "support/loopback_client.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
using pavonar::broadcast::SampleHandler;
using pavonar::broadcast::SampleHandlerOptions;
using pavonar::foundation::UserDefaults;
using pavonar::test::header_value;
using pavonar::test::LoopbackClient;
using pavonar::test::wait_until;
using pavonar::broadcast::test::kAudioHeader;
namespace common = pavonar::common;

namespace {

// Only the length, the Connection value and the SoundPermission value vary; the rest, "Sound:
// true" included, is fixed text, so comparing with it also catches a changed order or a stray
// byte. For a five-byte frame on a closing connection the call is (5, "close", "false").
std::string expected_image_header(std::size_t length, const char* connection, const char* sound) {
  return "HTTP/1.1 200 OK\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Private-Network: true\r\n"
         "Content-Type: image/jpeg\r\n"
         "Content-Length: " + std::to_string(length) + "\r\n"
         "Cache-Control: no-cache, no-store, must-revalidate\r\n"
         "Pragma: no-cache\r\n"
         "Expires: 0\r\n"
         "Connection: " + connection + "\r\n"
         "Sound: true\r\n"
         "SoundPermission: " + sound + "\r\n"
         "\r\n";
}

pavonar::foundation::DataPtr bytes(const std::string& s) { return pavonar::foundation::make_data(s); }

// Makes a packed 16-bit buffer of zero samples. A frame is two channels of two bytes, so 1024
// frames take 4096 bytes; the format fields and the data size must change together.
pavonar::media::SampleBufferPtr stereo_s16_silence(uint32_t frames) {
  pavonar::media::AudioStreamBasicDescription in;
  in.sample_rate = 48000;
  in.format_flags = pavonar::media::kAudioFormatFlagIsSignedInteger | pavonar::media::kAudioFormatFlagIsPacked;
  in.bits_per_channel = 16;
  in.channels_per_frame = 2;
  in.bytes_per_frame = in.bytes_per_packet = 4;
  in.frames_per_packet = 1;
  auto data = pavonar::foundation::make_data(pavonar::foundation::Data(frames * 4, 0));
  return pavonar::media::SampleBuffer::make_audio(in, frames, {data}, {0, 48000});
}

// Gives each test its own handler, port and captured log. The log sink is in place before start()
// creates the handler, so start-up lines are captured too. Tests that depend on a setting or an
// option at start-up must set it before they call start().
class ProxyServer : public testing::Test {
 protected:
  void SetUp() override {
    pavonar::log::set_sink([this](pavonar::log::Stream, std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    });
  }
  // The handler goes first, while the sink still works, because finishing may log. The sink holds
  // a pointer to this fixture, so it must be removed before the fixture is destroyed. A test may
  // have finished the broadcast itself or never have called start(); both checks are needed for
  // that.
  void TearDown() override {
    if (handler_ && !handler_->finished()) handler_->broadcastFinished();
    handler_.reset();
    pavonar::log::set_sink(nullptr);
  }

  // Starts a broadcast with empty setup info and keeps the port the server chose. A failed ASSERT
  // here leaves only this function, not the calling test. A second call replaces the handler, so
  // the test must let go of the old one first.
  void start(SampleHandlerOptions options = {}) {
    handler_ = std::make_shared<SampleHandler>(options);
    handler_->broadcastStartedWithSetupInfo(nlohmann::ordered_json::object());
    ASSERT_TRUE(handler_->proxyRunning());
    port_ = handler_->proxyPort();
    ASSERT_NE(port_, 0);
  }

  std::shared_ptr<UserDefaults> settings() { return UserDefaults::suite(common::kSuiteName); }

  // Compares whole lines, so the expected text must be complete. The server works alongside the
  // test, so a line that may come late is polled for with wait_until.
  bool logged(const std::string& line) {
    std::lock_guard lock(log_mutex_);
    for (auto& l : log_)
      if (l == line) return true;
    return false;
  }

  // For lines whose beginning or end varies, where logged() would need the exact text.
  bool logged_containing(const std::string& text) {
    std::lock_guard lock(log_mutex_);
    for (auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // Returns an empty string when the resource cannot be read, so callers check for that before
  // they compare pictures.
  std::string dummy() {
    auto d = pavonar::foundation::Bundle::for_deliverable("PavonarBroadcast")
                 .read_resource("dummy_please_wait_1280x720", "jpg");
    return d ? std::string(d->begin(), d->end()) : std::string();
  }

  std::shared_ptr<SampleHandler> handler_;
  uint16_t port_ = 0;
  // Guards log_, since the sink can append while a test is searching. It is not recursive: code
  // that holds it must not call logged() or logged_containing().
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

// No frame is put into the screen data, so the body has to be the bundle's waiting picture.
TEST_F(ProxyServer, ServesTheWaitingPictureWithTheExactHeaderAndKeepsTheConnection) {
  start();
  EXPECT_TRUE(logged("Proxy server started on port " + std::to_string(port_)));
  std::string picture = dummy();
  ASSERT_FALSE(picture.empty());

  LoopbackClient client(port_);
  // All three requests use one connection, so a server that closed after an answer would fail the
  // second pass.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send("GET /frame.jpg HTTP/1.1\r\nHost: x\r\nUser-Agent: Roku/DVP-12.5 (12.5.0.4178)\r\n\r\n"));
    auto response = client.read_response();
    ASSERT_TRUE(response) << "request " << i;
    EXPECT_EQ(response->header, expected_image_header(picture.size(), "keep-alive", "false"));
    EXPECT_EQ(response->body, picture);
  }
  // One count for each pass of the loop: waiting pictures count as requested frames too.
  EXPECT_EQ(handler_->requestedFrames(), 3);
  EXPECT_TRUE(handler_->clientConnected());
  // The first User-Agent is kept, trailing line break included, for the support e-mail.
  EXPECT_EQ(settings()->string_for_key(common::kModelVersion), "Roku/DVP-12.5 (12.5.0.4178)\r\n");
}

// Both requests share a connection, so the second answer shows that the frame and the sound
// setting are looked up again for later responses and not fixed when the client connects.
TEST_F(ProxyServer, NewestFrameIsServedByReferenceAndSoundPermissionFollowsTheSetting) {
  start();
  handler_->screenData().replace(bytes("JPEGFRAME1"));
  LoopbackClient client(port_);
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
  auto first = client.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "JPEGFRAME1");
  EXPECT_EQ(header_value(first->header, "SoundPermission"), "false");

  // The setting changes only after the first response has been read, so that answer is certain to
  // carry the old value.
  settings()->set_bool(common::kAudio, true);
  settings()->synchronize();
  handler_->screenData().replace(bytes("JPEGFRAME2"));
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
  auto second = client.read_response();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "JPEGFRAME2");
  EXPECT_EQ(header_value(second->header, "SoundPermission"), "true");
}

// The odd capitals in "FireFox" show that the match ignores case. The first User-Agent is the one
// kept, and it decides the Connection value for later clients as well.
TEST_F(ProxyServer, FirefoxUserAgentClosesEveryImageResponseOfTheProcessAndIsTakenOnce) {
  start();
  handler_->screenData().replace(bytes("F"));
  {
    LoopbackClient client(port_);
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nUser-Agent: Mozilla/5.0 FireFox/120\r\n\r\n"));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header, expected_image_header(1, "close", "false"));
    EXPECT_TRUE(client.closed_by_peer());
  }
  // This client names itself as a Roku and would be kept alive in a fresh process, yet it is
  // closed because of the value taken before.
  LoopbackClient other(port_);
  ASSERT_TRUE(other.send("GET / HTTP/1.1\r\nUser-Agent: Roku/Other\r\n\r\n"));
  auto response = other.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(header_value(response->header, "Connection"), "close");
  EXPECT_TRUE(other.closed_by_peer());
  // The doubled name is right: the log puts its own label before the header line, which still has
  // its name.
  EXPECT_TRUE(logged("User-Agent: User-Agent: Roku/Other"));
  // The second client's value is logged but does not replace the stored one.
  EXPECT_EQ(settings()->string_for_key(common::kModelVersion), "Mozilla/5.0 FireFox/120\r\n");
}

TEST_F(ProxyServer, HeadGetsTheImageHeaderAloneCountsAsARequestAndCloses) {
  start();
  handler_->screenData().replace(bytes("12345"));
  LoopbackClient client(port_);
  ASSERT_TRUE(client.send("HEAD /anything HTTP/1.1\r\n\r\n"));
  // Reads only up to the blank line, because the header announces the five bytes of the frame but
  // a HEAD answer does not send them.
  auto header = client.read_until("\r\n\r\n");
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, expected_image_header(5, "close", "false"));
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_EQ(handler_->requestedFrames(), 1);
}

// A client that asks to close (Connection: close, or HTTP/1.0 without keep-alive) gets a
// response that says so, and the connection closes after it; the others are kept.
TEST_F(ProxyServer, ClientsThatAskToCloseAreClosedAfterTheResponse) {
  start();
  handler_->screenData().replace(bytes("12345"));
  struct Case {
    const char* request;
    bool closes;
  };
  // HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it. In a list such as
  // "Keep-Alive, CLOSE" the close wins, in any case of letters. The X-Note line only mentions the
  // words in its value, so it asks for nothing.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nconnection: Keep-Alive, CLOSE\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nHost: x\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX-Note: Connection: close\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    LoopbackClient client(port_, 2s);
    ASSERT_TRUE(client.send(c.request));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    // The header must announce what the server then does, so the expected Connection value follows
    // from the same flag as the check below.
    EXPECT_EQ(response->header, expected_image_header(5, c.closes ? "close" : "keep-alive", "false"));
    EXPECT_EQ(response->body, "12345");
    if (c.closes) {
      EXPECT_TRUE(client.closed_by_peer());
    } else {
      // Kept: a second request on the same connection, without the wish to close, is answered.
      ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
      EXPECT_TRUE(client.read_response());
    }
  }
  // The wish holds for one request: the next on a kept connection is kept unless it asks too.
  LoopbackClient client(port_);
  // Both requests go out in one send, so the server must keep the bytes that follow the first
  // blank line and answer them as the second request.
  ASSERT_TRUE(client.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\n\r\n"));
  for (int i = 0; i < 2; ++i) {
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(header_value(response->header, "Connection"), "keep-alive");
  }
}

// Lines are classified without regard to case, but the response is chosen by a case-sensitive
// prefix, so "get /" is recognised as a request line and still gets no answer. A lone line break
// ends a request that never had a request line, which closes as well.
TEST_F(ProxyServer, RequestsThatAreNotGetOrHeadInCapitalsAreClosedWithoutAnswer) {
  start();
  for (const char* request : {"get / HTTP/1.1\r\n\r\n", "\r\n", "POST / HTTP/1.1\r\n\r\n",
                              "Host: only\r\n\r\n"}) {
    LoopbackClient client(port_);
    ASSERT_TRUE(client.send(request));
    EXPECT_TRUE(client.closed_by_peer()) << request;
  }
  // Requests closed without an answer must not count as frames.
  EXPECT_EQ(handler_->requestedFrames(), 0);
}

// One client stays in the middle of its request while others send bad bytes, an endless line and a
// request they abandon; its answer at the end shows that the failures stay apart.
TEST_F(ProxyServer, BadInputClosesOnlyThatConnection) {
  SampleHandlerOptions options;
  // Keeps the wait for the silent client at the end short. It also applies to keeper, so the steps
  // before its second send must stay quick.
  options.socket_timeout = 200ms;
  start(options);
  LoopbackClient keeper(port_);
  ASSERT_TRUE(keeper.send("GET / HTTP/1.1\r\n"));

  // The byte 0xff cannot occur in UTF-8, so the text fails to convert before the request is
  // complete.
  LoopbackClient not_utf8(port_);
  ASSERT_TRUE(not_utf8.send("GET /\xff\xfe HTTP/1.1\r\n"));
  EXPECT_TRUE(not_utf8.closed_by_peer());
  EXPECT_TRUE(wait_until([&] { return logged("Proxy Error converting received data into UTF-8 String"); }));

  // 9000 bytes without a line break never make up a line the server could handle.
  LoopbackClient endless(port_);
  ASSERT_TRUE(endless.send(std::string(9000, 'a')));
  EXPECT_TRUE(endless.closed_by_peer());

  // The request is complete, so the server may be writing its answer when the connection
  // disappears.
  LoopbackClient vanishing(port_);
  ASSERT_TRUE(vanishing.send("GET / HTTP/1.1\r\n\r\n"));
  vanishing.abort();

  // The first client, in the middle of its request all along, is still served.
  ASSERT_TRUE(keeper.send("\r\n"));
  EXPECT_TRUE(keeper.read_response());

  LoopbackClient silent(port_);
  EXPECT_TRUE(silent.closed_by_peer());  // by the read time-out
}

// Sound is off and no audio buffer has arrived, so there is nothing to stream. The query after
// ".wav" does not matter, since the path is matched by its beginning.
TEST_F(ProxyServer, AudioRequestsGetTheHeaderAloneUntilSoundIsOnAndAFormatExists) {
  start();
  {
    LoopbackClient client(port_);
    ASSERT_TRUE(client.send("GET /audio.wav?t=1 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read_until("\r\n\r\n"), kAudioHeader);
    EXPECT_TRUE(client.closed_by_peer());
  }
  {
    LoopbackClient client(port_);
    ASSERT_TRUE(client.send("HEAD /audio.wav HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read_until("\r\n\r\n"), kAudioHeader);
    EXPECT_TRUE(client.closed_by_peer());
  }
  // Audio requests are kept out of the frame count, which feeds the frame rate.
  EXPECT_EQ(handler_->requestedFrames(), 0);
}

TEST_F(ProxyServer, AudioStreamStartsWithTheWavHeaderAndANewRequestReplacesIt) {
  settings()->set_bool(common::kAudio, true);
  start();
  // The first app-audio buffer after the receiver's first connection fixes the formats.
  LoopbackClient opener(port_);
  // Connecting returns before the server has necessarily taken the client in, and a buffer
  // processed too early would not fix the formats. The opener need not send a request.
  ASSERT_TRUE(wait_until([&] { return handler_->clientConnected(); }));
  handler_->processSampleBuffer(stereo_s16_silence(1024), pavonar::replaykit::SampleBufferType::audio_app);
  ASSERT_TRUE(handler_->outFormat());
  // The delay line is created by hand so that it holds exactly one known frame.
  handler_->screenDataArray().create();
  handler_->screenDataArray().append(bytes("DELAYED"));

  LoopbackClient first(port_);
  ASSERT_TRUE(first.send("GET /audio.wav HTTP/1.1\r\nsound: 1\r\n\r\n"));
  EXPECT_EQ(first.read_until("\r\n\r\n"), kAudioHeader);
  // The WAV header is 44 bytes long and comes right after the HTTP header; samples would follow
  // it.
  auto wav = first.read_exact(44);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_TRUE(wait_until([&] { return settings()->bool_for_key(common::kIsSoundSupporedByReceiver); }));

  LoopbackClient second(port_);
  ASSERT_TRUE(second.send("GET /audio.wav HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(second.read_until("\r\n\r\n"), kAudioHeader);
  // There is one audio connection at a time, so accepting the second ends the first.
  EXPECT_TRUE(first.closed_by_peer());
  // The replaced stream was no longer the audio connection: the delay line stays.
  EXPECT_EQ(handler_->screenDataArray().count(), 1u);

  // With sound on, image requests take the oldest delayed frame first.
  handler_->screenData().replace(bytes("NEWEST"));
  LoopbackClient images(port_);
  // Two requests in one send: the first takes the only delayed frame, and the second finds the
  // line empty and falls back to the newest frame.
  ASSERT_TRUE(images.send("GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(images.read_response()->body, "DELAYED");
  EXPECT_EQ(images.read_response()->body, "NEWEST");

  // Closing the audio connection empties the delay line.
  handler_->screenDataArray().append(bytes("DELAYED2"));
  second.abort();
  // The server notices the vanished receiver at its next audio write.
  EXPECT_TRUE(wait_until([&] {
    // Each poll hands over another 256 frames, because the server has to write before it can
    // notice, and one write may not be enough.
    handler_->processSampleBuffer(stereo_s16_silence(256), pavonar::replaykit::SampleBufferType::audio_app);
    return handler_->screenDataArray().count() == 0;
  }));
}

// The client connects before the broadcast ends, so this covers a connection that is already open.
// The body must not be the last frame, and it must start with the two bytes that open a JPEG.
TEST_F(ProxyServer, AfterTheBroadcastHasFinishedEveryImageGetsTheOnePixelPictureAndACLose) {
  start();
  handler_->screenData().replace(bytes("FRAME"));
  LoopbackClient client(port_);
  handler_->broadcastFinished();
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_NE(response->body, "FRAME");
  EXPECT_EQ(response->body.substr(0, 2), "\xff\xd8");
  EXPECT_TRUE(client.closed_by_peer());
}

// A bundle without usable pictures (none at all, or empty files) still leaves the receiver a
// picture it can show, before the first frame and after the end: never an empty answer.
TEST_F(ProxyServer, WithoutTheBundlesPicturesEveryImageIsABlackPictureOfTheReceiversSize) {
  const auto empty_pictures = pavonar::test::home() / "empty-pictures";
  std::filesystem::create_directories(empty_pictures / "PavonarBroadcast");
  // The unnamed streams create the files and close them at once, which leaves them with zero
  // bytes.
  for (const char* name : {"dummy_please_wait_1280x720.jpg", "1x1.jpg"})
    std::ofstream(empty_pictures / "PavonarBroadcast" / name);
  const std::pair<const char*, std::filesystem::path> bundles[] = {
      {"no bundle", pavonar::test::home() / "no-bundle"}, {"empty pictures", empty_pictures}};
  for (const auto& [title, root] : bundles) {
    SCOPED_TRACE(title);
    // Must be set before start() so that the new handler looks in this root; it ends with the pass
    // of the loop.
    pavonar::test::ScopedEnv bundle_root("PAVONAR_BUNDLE_ROOT", root.string());
    start();
    // The waiting state has to come first, since a finished broadcast does not go back to waiting.
    for (const bool finished : {false, true}) {
      SCOPED_TRACE(finished ? "finished" : "waiting");
      if (finished) handler_->broadcastFinished();
      LoopbackClient client(port_);
      ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
      auto response = client.read_response();
      ASSERT_TRUE(response);
      const auto picture = pavonar::test::decode_jpeg(response->body);
      ASSERT_EQ(picture.width, 1280);
      ASSERT_EQ(picture.height, 720);
      // JPEG is lossy, so black is accepted as a mean below 8 and not as exactly zero.
      EXPECT_LT(picture.mean(0, 0, 1280, 720), 8);
    }
    // Drops the finished handler while its bundle root is still set, so that the next pass starts
    // with a fresh one.
    handler_.reset();
  }
}

TEST_F(ProxyServer, RateTimerCopiesTheRequestCountEverySecond) {
  start();
  LoopbackClient client(port_);
  handler_->startTimer();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(client.read_response());
  }
  // The rate is the number of requests since the last tick, so the five must fall within one
  // period. Five seconds leaves ample room for the one-second timer.
  EXPECT_TRUE(wait_until([&] { return handler_->currentFramerate() == 5; }, 5s));
  // The tick that copies the count also sets it back to zero; otherwise the next rate would
  // include these five.
  EXPECT_EQ(handler_->requestedFrames(), 0);
  handler_->stopTimer();
}

// The setting names a machine other than the loopback client, and it is stored before the server
// starts.
TEST_F(ProxyServer, OnlyTheChosenRokuMayConnect) {
  settings()->set_string(common::kDeviceID, "192.0.2.44");
  settings()->synchronize();
  start();
  LoopbackClient stranger(port_);
  // The connection itself succeeds, because the server can only judge the address after accepting;
  // the refusal shows as a close without an answer.
  ASSERT_TRUE(stranger.connected());
  ASSERT_TRUE(stranger.send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(stranger.closed_by_peer());
  EXPECT_EQ(handler_->requestedFrames(), 0);
  EXPECT_FALSE(handler_->clientConnected());
  // The client's own port is part of the line, so the entry belongs to this very connection. It
  // may be written after the close is seen, hence the wait.
  EXPECT_TRUE(wait_until([&] { return logged("Proxy Refused client 127.0.0.1:" + std::to_string(stranger.local_port()) + ": not the chosen Roku"); }));
}

// All 300 clients connect and send before any of them reads, so 300 answers of 60000 bytes, 18 MB
// in all, are due at once and none may hold up another.
TEST_F(ProxyServer, HundredsOfSimultaneousClientsAreAllServed) {
  start();
  handler_->screenData().replace(bytes(std::string(60000, 'x')));
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 300; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->send("GET / HTTP/1.1\r\n\r\n"));
  }
  for (auto& c : clients) {
    auto response = c->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body.size(), 60000u);
  }
}

// A request header is bounded as a whole in time, however steadily its lines come.
TEST_F(ProxyServer, RequestHeaderIsBoundedInTime) {
  SampleHandlerOptions options;
  options.socket_timeout = 600ms;
  start(options);

  // This client waits up to 5 s, longer than the 4 s of trickling, so its own limit does not come
  // first.
  LoopbackClient trickling(port_, 5s);
  ASSERT_TRUE(trickling.send("GET / HTTP/1.1\r\n"));
  bool closed = false;
  // One line every 200 ms is never silent for the time-out; twenty of them take 4 s.
  for (int i = 0; i < 20 && !closed; ++i) {
    std::this_thread::sleep_for(200ms);
    closed = !trickling.send("X-Slow: " + std::to_string(i) + "\r\n");
  }
  // A send can still succeed just after the server has closed, so the loop may end without
  // noticing; the second check covers that.
  EXPECT_TRUE(closed || trickling.closed_by_peer());
}

// A request header is bounded in its number of lines, whatever the time it takes; an
// ordinary one still gets its answer. (The usual time-out: a server slowed down by a busy
// machine must not close these for time.)
TEST_F(ProxyServer, RequestHeaderIsBoundedInLines) {
  start();
  LoopbackClient endless(port_);
  std::string lines = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 150; ++i) lines += "X-Line: " + std::to_string(i) + "\r\n";
  // The result is ignored on purpose: the server may close while the lines are still being sent.
  endless.send(lines);
  EXPECT_TRUE(endless.closed_by_peer());
  EXPECT_TRUE(wait_until([&] { return logged_containing("its request header has too many lines"); }));

  // A receiver's header of ordinary length still gets its answer.
  LoopbackClient receiver(port_);
  ASSERT_TRUE(receiver.send("GET / HTTP/1.1\r\nUser-Agent: Roku/DVP-12.5\r\nsound: 1\r\n\r\n"));
  EXPECT_TRUE(receiver.read_response());
}

// At the connection limit, connections that never finished a request make room for new
// ones, so the receiver always gets in and keeps being served.
TEST_F(ProxyServer, ConnectionLimitMakesRoomForTheReceiver) {
  SampleHandlerOptions options;
  // With 8 places for the receiver, 30 idle clients and the late one, at least 24 of the 32
  // connections have to go.
  options.max_connections = 8;
  start(options);
  LoopbackClient receiver(port_);
  ASSERT_TRUE(receiver.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(receiver.read_response());

  // The clients are held here so that their own side stays open and only the server can end them.
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (int i = 0; i < 30; ++i) {
    idle.push_back(std::make_unique<LoopbackClient>(port_, 3s));
    ASSERT_TRUE(idle.back()->send("GET / HTTP/1.1\r\n"));
  }
  LoopbackClient late(port_);
  ASSERT_TRUE(late.send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(late.read_response());
  // The receiver that was served all along is kept; the oldest idle ones went.
  ASSERT_TRUE(receiver.send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(receiver.read_response());
  EXPECT_TRUE(idle.front()->closed_by_peer());
}

// Request lines and User-Agent values come from outside: in the log their control
// characters are escapes, so they can neither forge a line nor drive the terminal.
TEST_F(ProxyServer, OutsideTextIsEscapedInTheLog) {
  start();
  const struct {
    std::string sent;
    std::string logged;
  } cases[] = {
      {"GET /a\nForged line HTTP/1.1\r\n\r\n", "Proxy GET: GET /a\\nForged line"},
      {"HEAD /\x1b[2J\x1b]0;title\x07 HTTP/1.1\r\n\r\n", "Proxy HEAD: HEAD /\\x1b[2J\\x1b]0;title\\x07"},
      {"GET / HTTP/1.1\r\nUser-Agent: Roku\rX\xc2\x9b" "31m\\\r\n\r\n", "User-Agent: User-Agent: Roku\\rX\\u009b31m\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    LoopbackClient client(port_);
    ASSERT_TRUE(client.send(c.sent));
    // Only the log matters here; the HEAD case has no body to read, so the result is not checked.
    client.read_response();
    EXPECT_TRUE(wait_until([&] { return logged(c.logged); }));
  }
  // Held for the whole walk over log_, so nothing that locks it again may be called from here on.
  std::lock_guard lock(log_mutex_);
  for (const auto& line : log_) EXPECT_EQ(line.find_first_of("\n\r\x1b\x07"), std::string::npos) << line;
}

}  // namespace
