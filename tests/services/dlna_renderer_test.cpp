// The DLNA service against a real renderer, Debian's gmediarender (GStreamer with fake
// sinks, so no screen or sound card), in a network namespace of the test's own: found by
// SSDP and its description, then driven through the whole control surface, each step
// checked by reading the renderer's own state back; its events reach our receiver.

#include <gtest/gtest.h>

#include "gmediarender_support.h"

namespace pavonar::services {
namespace {

using namespace test;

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

  // gmediarender has one track: it refuses Next and Previous with UPnP error 501 "Action
  // Failed" (its UPnPError element has no prefix, so the description reads as unknown), and
  // takes a jump to another track without leaving track 1.
  const auto raw_fault = [&](const char* action) {
    foundation::URLRequest request;
    request.url = *service->avTransportControlURL();
    request.http_method = "POST";
    request.set_value("text/xml;charset=\"utf-8\"", "Content-Type");
    request.set_value(dlna::soap_action(dlna::kAVTransportType, action), "SOAPAction");
    request.body = dlna::soap_envelope(dlna::kAVTransportType, action, {{"InstanceID", "0"}});
    const auto answer = foundation::url_loading::send_sync(std::move(request));
    const std::string body = answer.data ? std::string(answer.data->begin(), answer.data->end()) : "";
    const auto code = body.find("<errorCode>");
    const auto description = body.find("<errorDescription>");
    if (code == std::string::npos || description == std::string::npos) return std::string("no fault");
    return body.substr(code + 11, body.find('<', code + 11) - code - 11) + " " +
           body.substr(description + 18, body.find('<', description + 18) - description - 18);
  };
  for (const char* action : {"Next", "Previous"}) {
    SCOPED_TRACE(action);
    const auto refused = await_outcome<ResponseObject>([&](auto ok, auto fail) {
      if (std::string(action) == "Next") {
        service->playNextWithSuccess(ok, fail);
      } else {
        service->playPreviousWithSuccess(ok, fail);
      }
    });
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), 1001);
    EXPECT_EQ(refused.error->localized_description(), "API error: Unknown UPnP error");
    EXPECT_EQ(raw_fault(action), "501 Action Failed");
  }
  const auto jump =
      await_outcome<ResponseObject>([&](auto ok, auto fail) { service->jumpToTrackWithIndex(3, ok, fail); });
  EXPECT_TRUE(jump.value);
  EXPECT_FALSE(jump.error);
  const auto after = value_of<ResponseObject>([&](auto ok, auto fail) { service->getPositionInfoWithSuccess(ok, fail); });
  ASSERT_TRUE(after);
  EXPECT_EQ(position_field(*after, "Track"), "1");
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
