// Media through a Netcast TV: the TV's renderer is Debian's gmediarender, on the same address
// as netcast-sim, in a network namespace of the test's own. The Netcast service finds the
// device's DLNA service through the discovery manager and shows a picture and plays a sound
// file under the TV's media-sharing name, read back from the renderer.
#include <gtest/gtest.h>

#include "discovery/discovery_provider_class.h"
#include "gmediarender_support.h"
#include "netcast_test_support.h"

namespace pavonar::services {
namespace {

using namespace test;

TEST(NetcastMedia, PictureAndSoundThroughTheTvsRenderer) {
  if (!renderer_installed()) GTEST_SKIP() << "gmediarender is not installed (tools/install-deps.sh installs it)";
  PAVONAR_RUN_IN_PRIVATE_NETWORK();
  auto renderer = start_renderer();
  ASSERT_TRUE(renderer);
  MediaServer media;
  auto dlna = discover_renderer();
  ASSERT_TRUE(dlna) << "SSDP did not find the renderer";

  // The TV: UDAP beside the renderer, events to this side.
  const std::string tvAddress = pavonar::test::kPrivateNetworkPeerAddress;
  const std::string phone = pavonar::test::kPrivateNetworkOwnAddress;
  NetcastTVService::setEventServerEndpointForTesting(phone, 8080);
  auto sim = NetcastSimProcess::start({"--address", tvAddress, "--port", "8080", "--phone", phone, "--code", "123456"});
  ASSERT_TRUE(sim);
  // The device as discovery holds it: its renderer under the TV's address (answers inside
  // one namespace come from the address they were sent to).
  auto found = dlna->serviceDescription()->copy();
  found->setAddress(tvAddress);
  pavonar::test::run_on_main([&] {
    auto manager = DiscoveryManager::sharedManager();
    manager->setPairingLevel(0);
    manager->registerDeviceService(DLNAService::serviceClass(), discovery_provider_class<NoProvider>("NoProvider"));
    manager->discoveryProviderDidFindService(nullptr, found);
  });
  auto service = NetcastBench::make_service(tvAddress);
  ASSERT_TRUE(service->dlnaService()) << "the device holds no DLNA service";
  pavonar::test::run_on_main([&] { service->pairWithData("123456"); });
  ASSERT_TRUE(sim->wait_for_line("^hello accepted from "));

  auto picture = MediaInfo::initWithURL(media.url("/picture.jpg"), "image/jpeg");
  picture->setTitle(std::string("Beach"));
  const auto shown = value_of<MediaLaunchObjectPtr>(
      [&](auto ok, auto fail) { service->displayImageWithMediaInfo(picture, ok, fail); });
  ASSERT_TRUE(shown && *shown && (*shown)->session);
  EXPECT_EQ((*shown)->session->appId(), "SmartShare\u2122");
  EXPECT_EQ((*shown)->session->name(), "SmartShare\u2122");
  const auto meta = value_of<ResponseObject>([&](auto ok, auto fail) { service->getMediaMetaDataWithSuccess(ok, fail); });
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["title"], "Beach");

  // A sound file, through the long form with its icon; it plays on the renderer.
  const auto played = await_outcome<std::pair<LaunchSessionPtr, std::shared_ptr<MediaControl>>>([&](auto ok, auto fail) {
    service->playMedia(media.url("/tone.wav"), media.url("/picture.jpg"), std::string("Tone"), std::string("A tone"),
                       std::string("audio/wav"), false,
                       [ok](const LaunchSessionPtr& s, const std::shared_ptr<MediaControl>& c) { ok(std::pair{s, c}); },
                       fail);
  });
  ASSERT_TRUE(played.value) << (played.error ? played.error->localized_description() : "no answer");
  EXPECT_EQ(played.value->first->name(), "SmartShare\u2122");
  EXPECT_TRUE(becomes<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); },
                               [](int32_t state) { return state == MediaControlPlayStatePlaying; }));
  EXPECT_TRUE(value_of<ResponseObject>(
      [&](auto ok, auto fail) { service->closeMedia(played.value->first, ok, fail); }));
  EXPECT_TRUE(becomes<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); },
                               [](int32_t state) { return state != MediaControlPlayStatePlaying; }));
  EXPECT_EQ(sim->stop(), 0);
}

}  // namespace
}  // namespace pavonar::services
