// The Netcast service's operations against netcast-sim once paired: apps, TV control, keys,
// the pointer, text and volume; YouTube through the device's DIAL service (peer-dial).
#include <gtest/gtest.h>

#include "discovery/connectable_device.h"
#include "discovery/discovery_provider_class.h"
#include "discovery/tellmark_error.h"
#include "netcast_test_support.h"
#include "platform/foundation/url_loading.h"
#include "services/dial_service.h"
#include "support/dial_server_process.h"

namespace pavonar::services {
namespace {

using test::await_outcome;
using test::NetcastBench;

class PairedNetcast : public ::testing::Test {
 protected:
  void SetUp() override {
    pavonar::test::run_on_main([] { DiscoveryManager::sharedManager()->setPairingLevel(0); });
    ASSERT_TRUE(tv.sim);
    ASSERT_TRUE(tv.pair());
  }
  // Every request the service sent was written as the TV wants it.
  void TearDown() override {
    if (!tv.sim) return;
    for (const auto& l : tv.sim->lines()) EXPECT_NE(l.rfind("refused ", 0), 0u) << l;
  }

  // Runs an operation that reports a reply object; its reply, or a test failure.
  bool run(const std::function<void(NetcastTVService&, SuccessBlock, FailureBlock)>& call) {
    const auto outcome = await_outcome<ResponseObject>([&](auto ok, auto fail) { call(*tv.service, ok, fail); });
    EXPECT_FALSE(outcome.error) << outcome.error->localized_description();
    return outcome.value.has_value();
  }
  ErrorPtr failure(const std::function<void(NetcastTVService&, SuccessBlock, FailureBlock)>& call) {
    const auto outcome = await_outcome<ResponseObject>([&](auto ok, auto fail) { call(*tv.service, ok, fail); });
    EXPECT_FALSE(outcome.value);
    return outcome.error;
  }
  LaunchSessionPtr launched(const std::function<void(NetcastTVService&, AppLaunchSuccessBlock, FailureBlock)>& call) {
    const auto outcome = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { call(*tv.service, ok, fail); });
    EXPECT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : "no answer");
    return outcome.value.value_or(nullptr);
  }
  ErrorPtr launch_failure(const std::function<void(NetcastTVService&, AppLaunchSuccessBlock, FailureBlock)>& call) {
    const auto outcome = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { call(*tv.service, ok, fail); });
    EXPECT_FALSE(outcome.value);
    return outcome.error;
  }
  std::string line(const std::string& pattern) { return tv.sim->wait_for_line(pattern).value_or("(none)"); }

  NetcastBench tv{{"--app", "0000000000000001,YouTube", "--app", "0000000000000002,Netflix", "--app",
                   "0000000000000004,Hulu Plus", "--app", "0000000000000003,Internet", "--app",
                   "00000000000000A1,Old Weather", "--app", "00000000000000A1,Weather,3"}};
};

TEST_F(PairedNetcast, AppListLaunchCloseAndState) {
  const auto apps = await_outcome<std::vector<AppInfoPtr>>([&](auto ok, auto fail) { tv.service->getAppListWithSuccess(ok, fail); });
  ASSERT_TRUE(apps.value);
  std::map<std::string, std::string> byId;
  for (const auto& app : *apps.value) byId[app->id().value_or("")] = app->name().value_or("");
  // The type-3 record replaces the type-2 one of the same id.
  EXPECT_EQ(byId, (std::map<std::string, std::string>{{"0000000000000001", "YouTube"},
                                                      {"0000000000000002", "Netflix"},
                                                      {"0000000000000003", "Internet"},
                                                      {"0000000000000004", "Hulu Plus"},
                                                      {"00000000000000A1", "Weather"}}));

  // By name, in any letter case; the content id stays empty.
  auto session = launched([](auto& s, auto ok, auto fail) { s.launchApp(std::string("youtube"), ok, fail); });
  ASSERT_TRUE(session);
  EXPECT_EQ(line("^launch "), "launch 0000000000000001 YouTube ");
  EXPECT_EQ(session->appId(), "0000000000000001");
  EXPECT_EQ(session->sessionType(), LaunchSessionTypeApp);
  const auto state = [&](const LaunchSessionPtr& s) {
    return await_outcome<std::pair<bool, bool>>([&](auto ok, auto fail) {
             tv.service->getAppState(s, [ok](bool running, bool visible) { ok(std::pair{running, visible}); }, fail);
           }).value;
  };
  EXPECT_EQ(state(session), (std::pair{true, false}));
  EXPECT_TRUE(run([&](auto& s, auto ok, auto fail) { s.closeApp(session, ok, fail); }));
  EXPECT_EQ(line("^close "), "close 0000000000000001 YouTube");
  EXPECT_EQ(state(session), (std::pair{false, true}));

  // A session without id is closed by its name, found once.
  auto named = LaunchSession::launchSessionForAppId(std::nullopt);
  named->setName(std::string("Weather"));
  EXPECT_TRUE(run([&](auto& s, auto ok, auto fail) { s.closeApp(named, ok, fail); }));
  EXPECT_EQ(line("^close "), "close 00000000000000A1 Weather");

  const auto missing = launch_failure([](auto& s, auto ok, auto fail) { s.launchApp(std::string("0000000000000001"), ok, fail); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code(), TellmarkErrorGeneric);
  EXPECT_EQ(missing->localized_description(), "A generic error occured: Could not find app with specified id.");

  // Hulu and YouTube (no DIAL here) carry their content id; the browser opens its app.
  ASSERT_TRUE(launched([](auto& s, auto ok, auto fail) { s.launchHulu(std::string("abc<1"), ok, fail); }));
  EXPECT_EQ(line("^launch "), "launch 0000000000000004 Hulu Plus abc<1");
  ASSERT_TRUE(launched([](auto& s, auto ok, auto fail) { s.launchYouTube(std::string("v1"), ok, fail); }));
  EXPECT_EQ(line("^launch "), "launch 0000000000000001 YouTube v1");
  const auto timed = launch_failure([](auto& s, auto ok, auto fail) { s.launchYouTube(std::string("v1"), 30, ok, fail); });
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->code(), TellmarkErrorNotSupported);
  ASSERT_TRUE(launched([](auto& s, auto ok, auto fail) { s.launchBrowser(std::string("http://x"), ok, fail); }));
  EXPECT_EQ(line("^launch "), "launch 0000000000000003 Internet ");

  // The app store's content search.
  auto store = launched([](auto& s, auto ok, auto fail) { s.launchAppStore(std::string("123"), ok, fail); });
  ASSERT_TRUE(store);
  EXPECT_EQ(store->name(), "LG Smart World");
  EXPECT_EQ(store->appId(), "");
  EXPECT_EQ(line("^search "), "search 123");

  // What the TV cannot do fails at once.
  const auto running = await_outcome<AppInfoPtr>([&](auto ok, auto fail) { tv.service->getRunningAppWithSuccess(ok, fail); });
  ASSERT_TRUE(running.error);
  EXPECT_EQ(running.error->code(), TellmarkErrorNotSupported);
}

TEST_F(PairedNetcast, ChannelsThreeDInputsAndPower) {
  const auto list = await_outcome<std::vector<ChannelInfoPtr>>([&](auto ok, auto fail) { tv.service->getChannelListWithSuccess(ok, fail); });
  ASSERT_TRUE(list.value);
  ASSERT_EQ(list.value->size(), 3u);
  ChannelInfoPtr eleven;
  for (const auto& c : *list.value)
    if (c->number == "11-2") eleven = c;
  ASSERT_TRUE(eleven);
  EXPECT_EQ(eleven->name, "Eleven Two");
  EXPECT_EQ(eleven->majorNumber, 11);
  EXPECT_TRUE(run([&](auto& s, auto ok, auto fail) { s.setChannel(eleven, ok, fail); }));
  EXPECT_EQ(line("^channel "), "channel 11-2");
  const auto current = await_outcome<ChannelInfoPtr>([&](auto ok, auto fail) { tv.service->getCurrentChannelWithSuccess(ok, fail); });
  ASSERT_TRUE(current.value);
  EXPECT_EQ((*current.value)->number, "11-2");
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.channelDownWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^channel "), "channel 9-1");

  // 3D is a toggle: a key only when the state must change.
  const auto threeD = [&] {
    return await_outcome<bool>([&](auto ok, auto fail) { tv.service->get3DEnabledWithSuccess(ok, fail); }).value;
  };
  EXPECT_EQ(threeD(), false);
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.set3DEnabled(true, ok, fail); }));
  EXPECT_EQ(line("^key "), "key 400");
  EXPECT_EQ(threeD(), true);
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.set3DEnabled(true, ok, fail); }));
  EXPECT_FALSE(tv.sim->wait_for_line("^key ", std::chrono::milliseconds(300)));

  // The input picker is an app of its own, named by the TV's number in hexadecimal.
  auto picker = launched([](auto& s, auto ok, auto fail) { s.launchInputPickerWithSuccess(ok, fail); });
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->appId(), "000000000000001A");
  EXPECT_EQ(line("^launch "), "launch 000000000000001A Input List ");
  EXPECT_TRUE(run([&](auto& s, auto ok, auto fail) { s.closeInputPicker(picker, ok, fail); }));
  EXPECT_EQ(line("^key "), "key 412");

  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.powerOffWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^key "), "key 1");
  const auto on = failure([](auto& s, auto ok, auto fail) { s.powerOnWithSuccess(ok, fail); });
  ASSERT_TRUE(on);
  EXPECT_EQ(on->code(), TellmarkErrorNotSupported);
}

TEST_F(PairedNetcast, KeysHideThePointerFirst) {
  using Call = std::function<void(NetcastTVService&, SuccessBlock, FailureBlock)>;
  const std::vector<std::pair<Call, int>> keys = {
      {[](auto& s, auto ok, auto fail) { s.upWithSuccess(ok, fail); }, 12},
      {[](auto& s, auto ok, auto fail) { s.downWithSuccess(ok, fail); }, 13},
      {[](auto& s, auto ok, auto fail) { s.leftWithSuccess(ok, fail); }, 14},
      {[](auto& s, auto ok, auto fail) { s.rightWithSuccess(ok, fail); }, 15},
      {[](auto& s, auto ok, auto fail) { s.okWithSuccess(ok, fail); }, 20},
      {[](auto& s, auto ok, auto fail) { s.homeWithSuccess(ok, fail); }, 21},
      {[](auto& s, auto ok, auto fail) { s.backWithSuccess(ok, fail); }, 23},
      {[](auto& s, auto ok, auto fail) { s.playWithSuccess(ok, fail); }, 33},
      {[](auto& s, auto ok, auto fail) { s.pauseWithSuccess(ok, fail); }, 34},
      {[](auto& s, auto ok, auto fail) { s.stopWithSuccess(ok, fail); }, 35},
      {[](auto& s, auto ok, auto fail) { s.fastForwardWithSuccess(ok, fail); }, 36},
      {[](auto& s, auto ok, auto fail) { s.rewindWithSuccess(ok, fail); }, 37},
      {[](auto& s, auto ok, auto fail) { s.sendKeyCode(4242, ok, fail); }, 4242},
  };
  for (const auto& [call, code] : keys) {
    EXPECT_TRUE(run(call)) << code;
    EXPECT_EQ(line("^key "), "key " + std::to_string(code));
  }
  // With the pointer shown, the key waits for the pointer to go.
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.connectMouseWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^pointer "), "pointer true");
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.okWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^(pointer|key) "), "pointer false");
  EXPECT_EQ(line("^(pointer|key) "), "key 20");
  EXPECT_FALSE(tv.sim->wait_for_line("^key while pointer shown", std::chrono::milliseconds(0)));
}

TEST_F(PairedNetcast, PointerMovesCoalesceWhileOneIsOnTheWire) {
  NetcastBench slow({"--delay-ms", "400"});
  ASSERT_TRUE(slow.sim);
  ASSERT_TRUE(slow.pair());
  std::atomic<int> successes{0};
  pavonar::test::run_on_main([&] {
    const SuccessBlock count = [&](const ResponseObject&) { ++successes; };
    slow.service->move(1.5, -2.5, count, nullptr);
    // These travel together, with the next request.
    slow.service->move(1, 1, count, nullptr);
    slow.service->move(2, 2, count, nullptr);
    slow.service->move(3.4, 3.4, count, nullptr);
  });
  EXPECT_EQ(slow.sim->wait_for_line("^move ").value_or(""), "move 2 -3");
  EXPECT_EQ(slow.sim->wait_for_line("^move ").value_or(""), "move 6 6");
  EXPECT_FALSE(slow.sim->wait_for_line("^move ", std::chrono::milliseconds(900)));
  EXPECT_EQ(successes.load(), 1);

  // Less than half a step goes as nothing, and the remainder is lost.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.move(0.4, 0.4, ok, fail); }));
    EXPECT_EQ(line("^move "), "move 0 0");
  }

  // Scroll by the sign of dy only; a click.
  const std::vector<std::pair<std::pair<double, double>, std::string>> scrolls = {
      {{0, 0}, "wheel up"}, {{5, -1}, "wheel up"}, {{0, 3}, "wheel down"}};
  for (const auto& [delta, expected] : scrolls) {
    EXPECT_TRUE(run([&](auto& s, auto ok, auto fail) { s.scroll(delta.first, delta.second, ok, fail); }));
    EXPECT_EQ(line("^wheel "), expected);
  }
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.clickWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^click"), "click");
}

// Two blocks on one event name share one subscription and hear each event in the order
// they were added.
TEST_F(PairedNetcast, TwoBlocksOnOneEventName) {
  std::mutex mutex;
  std::vector<std::string> heard;
  const auto block = [&](std::string who) {
    return [&, who](const ResponseObject& event) {
      std::lock_guard lock(mutex);
      heard.push_back(who + " " + netcast::text_at(event, {"envelope", "api", "value"}).value_or(""));
    };
  };
  ServiceSubscriptionPtr first, second;
  pavonar::test::run_on_main([&] {
    first = tv.service->addSubscribe("3DMode", block("first"), nullptr);
    second = tv.service->addSubscribe("3DMode", block("second"), nullptr);
  });
  EXPECT_EQ(first, second);
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.set3DEnabled(true, ok, fail); }));
  EXPECT_TRUE(pavonar::test::wait_until([&] {
    std::lock_guard lock(mutex);
    return heard.size() == 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, (std::vector<std::string>{"first true", "second true"}));
}

TEST_F(PairedNetcast, TextEntryAndDelete) {
  const auto text = [&](const std::string& t) { return run([&](auto& s, auto ok, auto fail) { s.sendText(t, ok, fail); }); };
  EXPECT_TRUE(text("ab"));
  EXPECT_EQ(line("^text "), "text Editing ab");
  // The whole text each time; a character of four bytes goes whole.
  EXPECT_TRUE(text("\xF0\x9F\x98\x80"));
  EXPECT_EQ(line("^text "), "text Editing ab\xF0\x9F\x98\x80");
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.sendDeleteWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^text "), "text Editing ab");
  EXPECT_TRUE(text("e\xCC\x81<"));
  EXPECT_EQ(line("^text "), "text Editing abe\xCC\x81<");
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.sendDeleteWithSuccess(ok, fail); }));
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.sendDeleteWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^text "), "text Editing abe\xCC\x81");
  EXPECT_EQ(line("^text "), "text Editing ab");
  // The final text and the enter key travel side by side.
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.sendEnterWithSuccess(ok, fail); }));
  EXPECT_TRUE(tv.sim->logged("text EditEnd ab"));
  EXPECT_TRUE(tv.sim->logged("key 31"));
  // Nothing left: both fail at once and send nothing.
  const auto texts_sent = [&] {
    const auto all = tv.sim->lines();
    return std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("text ", 0) == 0; });
  };
  const auto before = texts_sent();
  for (const auto& call : std::vector<std::function<void(NetcastTVService&, SuccessBlock, FailureBlock)>>{
           [](auto& s, auto ok, auto fail) { s.sendEnterWithSuccess(ok, fail); },
           [](auto& s, auto ok, auto fail) { s.sendDeleteWithSuccess(ok, fail); }}) {
    const auto error = failure(call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), TellmarkErrorArgument);
  }
  EXPECT_FALSE(pavonar::test::wait_until([&] { return texts_sent() != before; }, std::chrono::milliseconds(300)));
}

TEST_F(PairedNetcast, VolumeAndMute) {
  const auto volume = [&] { return await_outcome<float>([&](auto ok, auto fail) { tv.service->getVolumeWithSuccess(ok, fail); }).value; };
  const auto mute = [&] { return await_outcome<bool>([&](auto ok, auto fail) { tv.service->getMuteWithSuccess(ok, fail); }).value; };
  EXPECT_EQ(volume(), 0.10f);
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.volumeUpWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^key "), "key 24");
  EXPECT_EQ(volume(), 0.11f);
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.volumeDownWithSuccess(ok, fail); }));
  EXPECT_EQ(line("^key "), "key 25");
  EXPECT_EQ(mute(), false);
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.setMute(true, ok, fail); }));
  EXPECT_EQ(line("^key "), "key 26");
  EXPECT_EQ(mute(), true);
  EXPECT_TRUE(run([](auto& s, auto ok, auto fail) { s.setMute(true, ok, fail); }));
  EXPECT_FALSE(tv.sim->wait_for_line("^key ", std::chrono::milliseconds(300)));
  // Without a DLNA renderer on the device: what needs it fails at once.
  for (const auto& call : std::vector<std::function<void(NetcastTVService&, SuccessBlock, FailureBlock)>>{
           [](auto& s, auto ok, auto fail) { s.setVolume(0.5f, ok, fail); },
           [](auto& s, auto ok, auto fail) { s.seek(3, ok, fail); }}) {
    const auto error = failure(call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), TellmarkErrorNotSupported);
  }
  const auto play = await_outcome<MediaLaunchObjectPtr>([&](auto ok, auto fail) {
    tv.service->playMediaWithMediaInfo(MediaInfo::initWithURL("http://x/a.mp4", "video/mp4"), false, ok, fail);
  });
  ASSERT_TRUE(play.error);
  EXPECT_EQ(play.error->code(), TellmarkErrorNotSupported);
}

// YouTube with a start time goes to the DIAL service of the same device.
TEST(NetcastWithDial, YouTubeThroughTheDevicesDialService) {
  if (const auto missing = pavonar::test::DialServerProcess::missing()) GTEST_SKIP() << *missing;
  NetcastBench tv;
  ASSERT_TRUE(tv.sim);
  auto dial = pavonar::test::DialServerProcess::start({"--host", tv.sim->address(), "--app", "YouTube"});
  ASSERT_TRUE(dial);
  foundation::URLRequest request;
  request.url = dial->description_url();
  const auto fetched = foundation::url_loading::send_sync(request);
  ASSERT_TRUE(fetched.response);
  HeaderMap headers;
  for (const auto& [name, value] : fetched.response->all_header_fields) headers.emplace(name, value);
  auto description = ServiceDescription::descriptionWithAddress(tv.sim->address(), std::string("uuid:dial-netcast"));
  description->setServiceId(std::string("DIAL"));
  description->setCommandURL(dial->description_url());
  description->setLocationResponseHeaders(headers);
  pavonar::test::run_on_main([&] {
    auto manager = DiscoveryManager::sharedManager();
    manager->registerDeviceService(DIALService::serviceClass(), discovery_provider_class<test::NoProvider>("NoProvider"));
    manager->discoveryProviderDidFindService(nullptr, description);
  });
  ASSERT_TRUE(tv.pair());
  const auto outcome = await_outcome<LaunchSessionPtr>(
      [&](auto ok, auto fail) { tv.service->launchYouTube(std::string("abc"), 12.5f, ok, fail); });
  ASSERT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : "no answer");
  EXPECT_TRUE(dial->wait_for_line("^launch YouTube .*v=abc&t=12\\.5$"));
  EXPECT_FALSE(tv.sim->wait_for_line("^launch ", std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace pavonar::services
