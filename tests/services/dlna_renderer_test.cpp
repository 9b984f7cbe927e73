// The DLNA service against a real renderer, Debian's gmediarender (GStreamer with fake
// sinks, so no screen or sound card), in a network namespace of the test's own: found by
// SSDP and its description, then driven through the whole control surface, each step
// checked by reading the renderer's own state back; its events reach our receiver.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "discovery/ssdp_discovery_provider.h"
#include "dlna_test_support.h"
#include "platform/net/http_server.h"
#include "roku_test_support.h"
#include "services/dlna_http_server.h"
#include "support/private_network.h"

namespace pavonar::services {
namespace {

using json = nlohmann::ordered_json;
using pavonar::test::ChildProcess;
using pavonar::test::wait_until;
using test::await_outcome;

constexpr const char* kRendererPort = "49494";

bool renderer_installed() { return std::system("command -v gmediarender >/dev/null 2>&1") == 0; }

std::unique_ptr<ChildProcess> start_renderer() {
  auto renderer = ChildProcess::spawn({"/usr/bin/gmediarender", "-I", pavonar::test::kPrivateNetworkPeerInterface,
                                       "-p", kRendererPort, "-f", "Test Renderer", "-u",
                                       "0c6bbb5e-6c53-4b7e-9a56-7a4c1d0e2f31", "--gstout-audiopipe",
                                       "fakesink sync=true", "--gstout-videopipe", "fakesink sync=true",
                                       "--logfile", "stdout"});
  if (!renderer) return nullptr;
  if (!wait_until([&] { return renderer->out().find("Ready for rendering") != std::string::npos; },
                  std::chrono::seconds(30))) {
    ADD_FAILURE() << "gmediarender did not get ready:\n" << renderer->out() << renderer->err();
    return nullptr;
  }
  return renderer;
}

// Mono 16-bit PCM at 8 kHz: `seconds` of a quiet tone.
std::string wav(int seconds) {
  const uint32_t rate = 8000;
  const uint32_t data = rate * 2 * static_cast<uint32_t>(seconds);
  std::string out = "RIFF";
  const auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
  const auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out += "data";
  u32(data);
  for (uint32_t i = 0; i < data / 2; ++i) u16(static_cast<uint16_t>((i % 16) * 64));
  return out;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The media files, served with byte ranges so the renderer can seek.
class MediaServer {
 public:
  MediaServer() {
    files_["/tone.wav"] = {"audio/wav", wav(30)};
    files_["/picture.jpg"] = {"image/jpeg", file_bytes(std::string(PAVONAR_SOURCE_DIR) +
                                                       "/resources/PavonarBroadcast/dummy_please_wait_1280x720.jpg")};
    for (const char* method : {"GET", "HEAD"}) {
      server_.setHandler(method, [this](const net::HttpServerRequest& request) { return answer(request); });
    }
    EXPECT_TRUE(server_.start(0, nullptr, pavonar::test::kPrivateNetworkOwnAddress));
  }
  std::string url(const std::string& path) const {
    return std::string("http://") + pavonar::test::kPrivateNetworkOwnAddress + ":" + std::to_string(server_.port()) +
           path;
  }

 private:
  net::HttpServerResponse answer(const net::HttpServerRequest& request) {
    const auto file = files_.find(request.target);
    if (file == files_.end()) return {404, {}, {}, {}};
    const auto& [type, bytes] = file->second;
    net::HttpServerResponse response{200, type, bytes, {{"Accept-Ranges", "bytes"}}};
    const auto range = request.header("Range");
    if (range && range->starts_with("bytes=")) {
      const std::size_t from = std::stoul(range->substr(6));
      if (from < bytes.size()) {
        response.status = 206;
        response.body = bytes.substr(from);
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                           std::to_string(bytes.size() - 1) + "/" +
                                                           std::to_string(bytes.size()));
      }
    }
    if (request.method == "HEAD") response.body.clear();
    return response;
  }

  std::map<std::string, std::pair<std::string, std::string>> files_;
  net::HttpServer server_;
};

struct FoundRenderers : DiscoveryProviderDelegate {
  std::mutex mutex;
  std::vector<ServiceDescriptionPtr> found;
  void discoveryProviderDidFindService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr& d) override {
    std::lock_guard lock(mutex);
    found.push_back(d);
  }
  void discoveryProviderDidLoseService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr&) override {}
  void discoveryProviderDidFailWithError(const DiscoveryProviderPtr&, const ErrorPtr&) override {}
  ServiceDescriptionPtr first() {
    std::lock_guard lock(mutex);
    return found.empty() ? nullptr : found.front();
  }
};

// The renderer as SSDP discovery finds it, with its description read.
std::shared_ptr<DLNAService> discover_renderer() {
  auto provider = SSDPDiscoveryProvider::init();
  auto found = std::make_shared<FoundRenderers>();
  provider->setDelegate(found);
  provider->addDeviceFilter(DLNAService::discoveryParameters());
  pavonar::test::run_on_main([&] { provider->startDiscovery(); });
  const bool seen = wait_until([&] { return found->first() != nullptr; }, std::chrono::seconds(30));
  pavonar::test::run_on_main([&] { provider->stopDiscovery(); });
  if (!seen) return nullptr;
  const auto description = found->first();
  auto service = std::static_pointer_cast<DLNAService>(DeviceService::deviceServiceWithClass(
      DLNAService::serviceClass(), ServiceConfig::initWithServiceDescription(*description)));
  pavonar::test::run_on_main([&] { service->setServiceDescription(description); });
  return service;
}

template <typename T, typename Call>
std::optional<T> value_of(Call call) {
  const auto outcome = await_outcome<T>(call);
  EXPECT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : std::string("no answer"));
  return outcome.value;
}

// A renderer reading, asked again until it passes.
template <typename T, typename Call, typename Check>
bool becomes(Call call, Check check, std::chrono::seconds bound = std::chrono::seconds(20)) {
  std::string last = "no answer";
  const bool passed = wait_until(
      [&] {
        const auto outcome = await_outcome<T>(call);
        if (outcome.value) last = ::testing::PrintToString(*outcome.value);
        if (outcome.error) last = outcome.error->localized_description();
        return outcome.value && check(*outcome.value);
      },
      bound);
  if (!passed) ADD_FAILURE() << "last reading: " << last;
  return passed;
}

std::string position_field(const ResponseObject& reply, const char* key) {
  const json* answer = dlna::response_element(reply, "GetPositionInfoResponse");
  return answer ? dlna::child_text(*answer, key).value_or("") : "";
}

TEST(DLNARenderer, FoundAndDrivenThroughItsWholeControlSurface) {
  if (!renderer_installed()) GTEST_SKIP() << "gmediarender is not installed (tools/install-deps.sh installs it)";
  PAVONAR_RUN_IN_PRIVATE_NETWORK();
  auto renderer = start_renderer();
  ASSERT_TRUE(renderer);
  MediaServer media;

  auto service = discover_renderer();
  ASSERT_TRUE(service) << "SSDP did not find the renderer";
  EXPECT_EQ(service->serviceDescription()->friendlyName(), "Test Renderer");
  EXPECT_EQ(service->avTransportControlURL(),
            std::string("http://") + pavonar::test::kPrivateNetworkPeerAddress + ":" + kRendererPort +
                "/upnp/control/rendertransport1");

  // Nothing loaded yet: this renderer calls that STOPPED.
  EXPECT_EQ(value_of<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); }),
            MediaControlPlayStateFinished);

  // A picture: the renderer takes the URI and its metadata; our title comes back.
  auto picture = MediaInfo::initWithURL(media.url("/picture.jpg"), "image/jpeg");
  picture->setTitle(std::string("Beach & <Sun> \"2026\""));
  ASSERT_TRUE(value_of<MediaLaunchObjectPtr>(
      [&](auto ok, auto fail) { service->displayImageWithMediaInfo(picture, ok, fail); }));
  const auto shown = value_of<ResponseObject>([&](auto ok, auto fail) { service->getPositionInfoWithSuccess(ok, fail); });
  ASSERT_TRUE(shown);
  EXPECT_EQ(position_field(*shown, "TrackURI"), media.url("/picture.jpg"));
  const auto meta = value_of<ResponseObject>([&](auto ok, auto fail) { service->getMediaMetaDataWithSuccess(ok, fail); });
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["title"], "Beach & <Sun> \"2026\"");

  // A picture is one frame: shown, then the renderer's stream ends by itself or on Stop.
  const auto stopped = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->stopWithSuccess(ok, fail); });
  EXPECT_TRUE(stopped.value || stopped.error);
  EXPECT_TRUE(becomes<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); },
                               [](int32_t state) { return state == MediaControlPlayStateFinished; }));

  // A sound file: plays, has its duration, pauses, seeks, plays on, stops.
  auto tone = MediaInfo::initWithURL(media.url("/tone.wav"), "audio/wav");
  tone->setTitle(std::string("Tone"));
  tone->setDescription(std::string("Thirty seconds"));
  ASSERT_TRUE(value_of<MediaLaunchObjectPtr>(
      [&](auto ok, auto fail) { service->playMediaWithMediaInfo(tone, false, ok, fail); }));
  EXPECT_TRUE(becomes<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); },
                               [](int32_t state) { return state == MediaControlPlayStatePlaying; }));
  EXPECT_TRUE(becomes<double>([&](auto ok, auto fail) { service->getDurationWithSuccess(ok, fail); },
                              [](double seconds) { return seconds == 30; }));
  EXPECT_TRUE(becomes<double>([&](auto ok, auto fail) { service->getPositionWithSuccess(ok, fail); },
                              [](double seconds) { return seconds >= 1; }));

  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->pauseWithSuccess(ok, fail); }))
;
  EXPECT_TRUE(becomes<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); },
                               [](int32_t state) { return state == MediaControlPlayStatePaused; }));
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->seek(20, ok, fail); }));
  EXPECT_TRUE(becomes<double>([&](auto ok, auto fail) { service->getPositionWithSuccess(ok, fail); },
                              [](double seconds) { return seconds >= 19 && seconds <= 22; }));
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->playWithSuccess(ok, fail); }));
  EXPECT_TRUE(becomes<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); },
                               [](int32_t state) { return state == MediaControlPlayStatePlaying; }));
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->stopWithSuccess(ok, fail); }));
  EXPECT_TRUE(becomes<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); },
                               [](int32_t state) { return state == MediaControlPlayStateFinished; }));

  // Volume and mute, set and read back.
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->setVolume(0.42f, ok, fail); }));
  EXPECT_FLOAT_EQ(value_of<float>([&](auto ok, auto fail) { service->getVolumeWithSuccess(ok, fail); }).value_or(-1),
                  0.42f);
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->volumeUpWithSuccess(ok, fail); }));
  EXPECT_FLOAT_EQ(value_of<float>([&](auto ok, auto fail) { service->getVolumeWithSuccess(ok, fail); }).value_or(-1),
                  0.43f);
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->setMute(true, ok, fail); }));
  EXPECT_EQ(value_of<bool>([&](auto ok, auto fail) { service->getMuteWithSuccess(ok, fail); }), true);
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->setMute(false, ok, fail); }));
  EXPECT_EQ(value_of<bool>([&](auto ok, auto fail) { service->getMuteWithSuccess(ok, fail); }), false);

  // What it refuses comes back as a fault with the renderer's own words.
  const auto next = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->playNextWithSuccess(ok, fail); });
  const auto jump =
      await_outcome<ResponseObject>([&](auto ok, auto fail) { service->jumpToTrackWithIndex(3, ok, fail); });
  std::printf("renderer answers: Next %s; Seek TRACK_NR %s\n",
              next.error ? next.error->localized_description().c_str() : "accepted",
              jump.error ? jump.error->localized_description().c_str() : "accepted");
  EXPECT_TRUE(next.value || next.error);
  EXPECT_TRUE(jump.value || jump.error);
}

// Collects what the caller subscriptions report, on the main thread.
struct Followed {
  std::mutex mutex;
  std::vector<int32_t> states;
  std::vector<float> volumes;
  std::vector<bool> mutes;
  template <typename T>
  std::vector<T> read(std::vector<T> Followed::*list) {
    std::lock_guard lock(mutex);
    return this->*list;
  }
  template <typename T>
  bool saw(std::vector<T> Followed::*list, T value) {
    const auto seen = read(list);
    return std::find(seen.begin(), seen.end(), value) != seen.end();
  }
};

TEST(DLNARenderer, EventsFollowPlayStateVolumeAndMuteAndSubscriptionsAreRenewedAndCancelled) {
  if (!renderer_installed()) GTEST_SKIP() << "gmediarender is not installed (tools/install-deps.sh installs it)";
  PAVONAR_RUN_IN_PRIVATE_NETWORK();
  auto renderer = start_renderer();
  ASSERT_TRUE(renderer);
  MediaServer media;
  auto service = discover_renderer();
  ASSERT_TRUE(service) << "SSDP did not find the renderer";
  DLNAService::setRenewalIntervalForTesting(std::chrono::seconds(2));

  // Connecting starts the receiver on its own port and subscribes to all three services.
  pavonar::test::run_on_main([&] { service->connect(); });
  ASSERT_TRUE(wait_until([&] {
    int held = 0;
    pavonar::test::run_on_main([&] { held = static_cast<int>(service->httpServerSessionIds().size()); });
    return held == 3;
  }));
  EXPECT_TRUE(service->httpServer()->getHostPath().ends_with(":49291/"));

  auto followed = std::make_shared<Followed>();
  ServiceSubscriptionPtr state, volume, mute;
  const auto keep = [followed](auto member) {
    return [followed, member](auto value) {
      std::lock_guard lock(followed->mutex);
      (followed.get()->*member).push_back(value);
    };
  };
  pavonar::test::run_on_main([&] {
    state = service->subscribePlayStateWithSuccess(keep(&Followed::states), nullptr);
    volume = service->subscribeVolumeWithSuccess(keep(&Followed::volumes), nullptr);
    mute = service->subscribeMuteWithSuccess(keep(&Followed::mutes), nullptr);
  });
  ASSERT_TRUE(state && volume && mute);
  EXPECT_TRUE(state->isSubscribed());

  auto tone = MediaInfo::initWithURL(media.url("/tone.wav"), "audio/wav");
  ASSERT_TRUE(value_of<MediaLaunchObjectPtr>(
      [&](auto ok, auto fail) { service->playMediaWithMediaInfo(tone, false, ok, fail); }));
  EXPECT_TRUE(wait_until([&] { return followed->saw(&Followed::states, int32_t{MediaControlPlayStatePlaying}); }));
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->setVolume(0.25f, ok, fail); }));
  EXPECT_TRUE(wait_until([&] { return followed->saw(&Followed::volumes, 0.25f); }));
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->setMute(true, ok, fail); }));
  EXPECT_TRUE(wait_until([&] { return followed->saw(&Followed::mutes, true); }));
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->stopWithSuccess(ok, fail); }));
  EXPECT_TRUE(wait_until([&] { return followed->saw(&Followed::states, int32_t{MediaControlPlayStateFinished}); }));

  // Renewed while at least one renewal succeeds; events still come after a renewal.
  ASSERT_TRUE(wait_until(
      [&] {
        int accepted = 0;
        pavonar::test::run_on_main([&] { accepted = service->renewalsAccepted(); });
        return accepted >= 6;  // two runs over three services
      },
      std::chrono::seconds(30)));
  ASSERT_TRUE(value_of<ResponseObject>([&](auto ok, auto fail) { service->setMute(false, ok, fail); }));
  EXPECT_TRUE(wait_until([&] { return followed->saw(&Followed::mutes, false); }));

  // Removing the last caller subscription cancels every subscription and stops the receiver.
  pavonar::test::run_on_main([&] {
    state->unsubscribe();
    volume->unsubscribe();
  });
  EXPECT_TRUE(service->httpServer()->isRunning());
  pavonar::test::run_on_main([&] { mute->unsubscribe(); });
  EXPECT_FALSE(service->httpServer()->isRunning());
  EXPECT_TRUE(wait_until([&] {
    int held = -1;
    pavonar::test::run_on_main([&] { held = static_cast<int>(service->httpServerSessionIds().size()); });
    return held == 0;
  }));
  DLNAService::setRenewalIntervalForTesting(std::chrono::seconds(150));
}

}  // namespace
}  // namespace pavonar::services
