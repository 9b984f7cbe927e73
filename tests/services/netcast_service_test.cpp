// The Netcast service against netcast-sim: pairing, connection and its watchdog, events,
// apps, TV control, keys, pointer, text, volume and the failures a TV can answer with.
#include <gtest/gtest.h>

#include "discovery/device_service_reachability.h"
#include "discovery/discovery_provider_class.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application_state.h"
#include "services/dlna_service.h"
#include "discovery/tellmark_error.h"
#include "platform/foundation/url_loading.h"
#include "netcast_test_support.h"

namespace pavonar::services {
namespace {

using test::await_outcome;
using test::NetcastBench;
using test::ScriptedPairingAlert;

class Netcast : public ::testing::Test {
 protected:
  void SetUp() override { setPairingLevel(0); }
  void TearDown() override {
    PairingAlertPresenter::setShared(nullptr);
    setPairingLevel(0);
  }
  static void setPairingLevel(int level) {
    pavonar::test::run_on_main([&] { DiscoveryManager::sharedManager()->setPairingLevel(level); });
  }
};

ResponseObject ok_or_fail(const std::shared_ptr<NetcastTVService>& service,
                          const std::function<void(NetcastTVService&, SuccessBlock, FailureBlock)>& call) {
  const auto outcome = await_outcome<ResponseObject>([&](auto ok, auto fail) { call(*service, ok, fail); });
  EXPECT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : "no answer");
  return outcome.value.value_or(nullptr);
}

ErrorPtr failure_of(const std::shared_ptr<NetcastTVService>& service,
                    const std::function<void(NetcastTVService&, SuccessBlock, FailureBlock)>& call) {
  const auto outcome = await_outcome<ResponseObject>([&](auto ok, auto fail) { call(*service, ok, fail); });
  EXPECT_FALSE(outcome.value);
  return outcome.error;
}

TEST_F(Netcast, CapabilitiesFollowThePairingLevelAndModel) {
  auto level0 = NetcastBench::make_service("10.0.0.9");
  EXPECT_EQ(level0->capabilities().size(), 17u);
  setPairingLevel(1);
  auto level1 = NetcastBench::make_service("10.0.0.9");
  EXPECT_EQ(level1->capabilities().size(), 60u);
  level1->serviceDescription()->setModelNumber(std::string("4.0"));
  pavonar::test::run_on_main([&] { level1->updateCapabilities(); });
  EXPECT_EQ(level1->capabilities().size(), 61u);
  EXPECT_EQ(level1->capabilities().back(), "Launcher.AppStore.Params");
  EXPECT_EQ(level1->pairingType(), 2);
  EXPECT_TRUE(level1->requiresPairing());
  EXPECT_EQ(level1->toJSONObject()["class"], "NetcastTVService");
  EXPECT_EQ(NetcastTVService::discoveryParameters()["ssdp"]["userAgentToken"], "UDAP/2.0");
}

// The code the TV shows, typed into the alert: right, wrong, and cancelled.
TEST_F(Netcast, PairingThroughTheCodeEntryAlert) {
  setPairingLevel(1);
  auto alert = std::make_shared<ScriptedPairingAlert>();
  PairingAlertPresenter::setShared(alert);
  NetcastBench tv({}, "482913");
  ASSERT_TRUE(tv.sim);

  // Cancel: byebye, nothing reported, not connected.
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  ASSERT_TRUE(tv.sim->wait_for_line("^showKey$"));
  ASSERT_TRUE(tv.recorder->wait_for("pairing required 2"));
  ASSERT_TRUE(pavonar::test::wait_until([&] { return alert->shown() == 1; }));
  EXPECT_EQ(alert->texts().title, "Pairing with device");
  EXPECT_EQ(alert->texts().message, "Please enter the pin code");
  alert->answer(0, "");
  EXPECT_TRUE(tv.sim->wait_for_line("^byebye$"));
  EXPECT_FALSE(tv.service->connected());

  // A wrong code: the TV refuses it, the pairing fails, no code is kept.
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  ASSERT_TRUE(pavonar::test::wait_until([&] { return alert->shown() == 2; }));
  alert->answer(1, "111111");
  EXPECT_TRUE(tv.sim->wait_for_line("^hello refused 111111$"));
  EXPECT_TRUE(tv.recorder->wait_for("pairing failed 1001"));
  EXPECT_FALSE(tv.service->netcastConfig()->pairingCode());
  EXPECT_FALSE(tv.service->connected());

  // The right one: paired, connected, the event server runs and the code is kept.
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  ASSERT_TRUE(pavonar::test::wait_until([&] { return alert->shown() == 3; }));
  alert->answer(1, "482913");
  EXPECT_TRUE(tv.sim->wait_for_line("^hello accepted from "));
  EXPECT_TRUE(tv.recorder->wait_for("paired"));
  EXPECT_TRUE(tv.recorder->wait_for("connected"));
  EXPECT_TRUE(tv.service->connected());
  EXPECT_TRUE(tv.service->subscriptionServerRunning());
  EXPECT_EQ(tv.service->netcastConfig()->pairingCode(), "482913");

  // Connecting again sends nothing.
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  EXPECT_FALSE(tv.sim->wait_for_line("^(showKey|hello)", std::chrono::milliseconds(300)));

  // Disconnect: byebye, event server stopped, delegate told.
  pavonar::test::run_on_main([&] { tv.service->disconnect(); });
  EXPECT_TRUE(tv.sim->wait_for_line("^byebye$"));
  EXPECT_TRUE(tv.recorder->wait_for("disconnected"));
  EXPECT_FALSE(tv.service->subscriptionServerRunning());
  EXPECT_EQ(tv.sim->stop(), 0);
}

// The stored configuration carries the code into the next run: a service revived from it
// says hello with that code, even where no pairing is asked for.
TEST_F(Netcast, CodeRememberedAcrossARestart) {
  nlohmann::ordered_json stored;
  std::string address;
  {
    NetcastBench tv({}, "654321");
    ASSERT_TRUE(tv.sim);
    ASSERT_TRUE(tv.pair("654321"));
    stored = tv.service->toJSONObject();
    EXPECT_EQ(stored["config"]["pairingCode"], "654321");
    address = tv.sim->address();
    EXPECT_EQ(tv.sim->stop(), 0);
  }
  // The TV comes back with the same code; the program starts anew from its store.
  auto sim = test::NetcastSimProcess::start({"--address", address, "--port", "8080", "--code", "654321"});
  ASSERT_TRUE(sim);
  auto revived = std::static_pointer_cast<NetcastTVService>(DeviceService::deviceServiceWithJSONObject(stored));
  ASSERT_TRUE(revived);
  auto recorder = std::make_shared<test::ServiceRecorder>();
  revived->setDelegate(recorder);
  pavonar::test::run_on_main([&] { revived->connect(); });
  EXPECT_TRUE(sim->wait_for_line("^hello accepted from "));
  EXPECT_TRUE(recorder->wait_for("connected"));
  EXPECT_FALSE(sim->wait_for_line("^showKey", std::chrono::milliseconds(0)));
  pavonar::test::run_on_main([&] { revived->disconnect(); });
  EXPECT_TRUE(sim->wait_for_line("^byebye$"));
  EXPECT_EQ(sim->stop(), 0);
}

TEST_F(Netcast, WithoutPairingConnectsAtOnceAndTheTvRefusesCommands) {
  NetcastBench tv;
  ASSERT_TRUE(tv.sim);
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  EXPECT_TRUE(tv.recorder->wait_for("connected"));
  EXPECT_FALSE(tv.service->subscriptionServerRunning());
  const auto error = failure_of(tv.service, [](auto& s, auto ok, auto fail) { s.okWithSuccess(ok, fail); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localized_description(), "API error: A command is sent when a Host and a Controller are not paired.");
  // Byebye goes out on every disconnect, also without a hello.
  pavonar::test::run_on_main([&] { tv.service->disconnect(); });
  EXPECT_TRUE(tv.sim->wait_for_line("^byebye$"));
}

TEST_F(Netcast, WatchdogDisconnectsWhenTheTvGoes) {
  DeviceServiceReachability::setTimingForTesting(std::chrono::milliseconds(200), std::chrono::milliseconds(1000));
  NetcastBench tv;
  ASSERT_TRUE(tv.sim);
  ASSERT_TRUE(tv.pair());
  EXPECT_EQ(tv.sim->stop(), 0);
  EXPECT_TRUE(tv.recorder->wait_for("disconnected"));
  EXPECT_FALSE(tv.service->connected());
  EXPECT_FALSE(tv.service->subscriptionServerRunning());
  DeviceServiceReachability::setTimingForTesting(std::chrono::seconds(30), std::chrono::seconds(10));
}

// With disconnect-on-background set, the app going to the background says byebye, and its
// return says hello again with the stored code.
TEST_F(Netcast, BackgroundDisconnectsAndReturnReconnects) {
  DeviceService::setShouldDisconnectOnBackround(true);
  NetcastBench tv;
  ASSERT_TRUE(tv.sim);
  ASSERT_TRUE(tv.pair());
  auto& center = foundation::NotificationCenter::default_center();
  pavonar::test::run_on_main([&] { center.post(ui::kApplicationDidEnterBackgroundNotification); });
  EXPECT_TRUE(tv.sim->wait_for_line("^byebye$"));
  EXPECT_TRUE(tv.recorder->wait_for("disconnected"));
  pavonar::test::run_on_main([&] { center.post(ui::kApplicationDidBecomeActiveNotification); });
  EXPECT_TRUE(tv.sim->wait_for_line("^hello accepted from "));
  EXPECT_TRUE(pavonar::test::wait_until([&] { return tv.service->connected(); }));
  DeviceService::setShouldDisconnectOnBackround(false);
  pavonar::test::run_on_main([&] { tv.service->disconnect(); });
}

// The model number comes from the device's renderer description when the TV's own has none.
TEST_F(Netcast, ModelNumberFromTheRenderersDescription) {
  setPairingLevel(1);
  auto renderer = ServiceDescription::descriptionWithAddress(std::string("10.0.0.77"), std::string("uuid:r"));
  renderer->setServiceId(std::string("DLNA"));
  renderer->setLocationXML(std::string("<root><device><modelNumber> 4.0\n</modelNumber></device></root>"));
  pavonar::test::run_on_main([&] {
    auto manager = DiscoveryManager::sharedManager();
    manager->registerDeviceService(DLNAService::serviceClass(), discovery_provider_class<test::NoProvider>("NoProvider"));
    manager->discoveryProviderDidFindService(nullptr, renderer);
  });
  auto service = NetcastBench::make_service("10.0.0.77");
  EXPECT_EQ(service->capabilities().size(), 60u);
  pavonar::test::run_on_main([&] { service->updateCapabilities(); });
  EXPECT_EQ(service->modelNumber(), "4.0");
  EXPECT_EQ(service->capabilities().size(), 61u);
}

TEST_F(Netcast, FailuresTheTvAnswersWith) {
  struct Case {
    std::vector<std::string> args;
    std::string domain;
    long code;
  };
  const std::vector<Case> cases = {
      {{"--fail-status", "503"}, kTellmarkErrorDomain, TellmarkErrorApi},
      {{"--not-xml"}, kTellmarkErrorDomain, TellmarkErrorApi},
      {{"--refuse"}, foundation::kURLErrorDomain, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    NetcastBench tv(c.args);
    ASSERT_TRUE(tv.sim);
    if (c.args.front() != "--refuse") {
      ASSERT_TRUE(tv.pair());
    }
    const auto outcome = await_outcome<float>([&](auto ok, auto fail) { tv.service->getVolumeWithSuccess(ok, fail); });
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.value);
    EXPECT_TRUE(outcome.on_main);
    EXPECT_EQ(outcome.error->domain(), c.domain);
    if (c.code != 0) {
      EXPECT_EQ(outcome.error->code(), c.code);
    }
  }
  // A slow TV still answers within the request's time.
  NetcastBench slow({"--delay-ms", "300"});
  ASSERT_TRUE(slow.sim);
  ASSERT_TRUE(slow.pair());
  const auto volume = await_outcome<float>([&](auto ok, auto fail) { slow.service->getVolumeWithSuccess(ok, fail); });
  EXPECT_EQ(volume.value, 0.10f);
}

TEST_F(Netcast, EventsReachSubscribersOnlyFromThePairedTv) {
  NetcastBench tv({"--tv-types", "hello"});
  ASSERT_TRUE(tv.sim);
  ASSERT_TRUE(tv.pair());

  std::mutex mutex;
  std::vector<std::string> channels;
  std::vector<bool> threeD;
  std::vector<bool> keyboard;
  pavonar::test::run_on_main([&] {
    tv.service->subscribeCurrentChannelWithSuccess(
        [&](const ChannelInfoPtr& c) {
          std::lock_guard lock(mutex);
          channels.push_back(c->number.value_or(""));
        },
        nullptr);
    tv.service->subscribe3DEnabledWithSuccess(
        [&](bool on) {
          std::lock_guard lock(mutex);
          threeD.push_back(on);
        },
        nullptr);
    tv.service->subscribeTextInputStatusWithSuccess(
        [&](const TextInputStatusInfoPtr& status) {
          std::lock_guard lock(mutex);
          keyboard.push_back(status->isVisible);
        },
        nullptr);
  });
  const auto seen = [&](auto& list, std::size_t n) {
    return pavonar::test::wait_until([&] {
      std::lock_guard lock(mutex);
      return list.size() >= n;
    });
  };
  // The first query of each subscription, then the TV's events.
  ASSERT_TRUE(seen(channels, 1));
  ASSERT_TRUE(seen(threeD, 1));
  ok_or_fail(tv.service, [](auto& s, auto ok, auto fail) { s.channelUpWithSuccess(ok, fail); });
  EXPECT_TRUE(tv.sim->wait_for_line("^event ChannelChanged -> 200$"));
  ASSERT_TRUE(seen(channels, 2));
  ok_or_fail(tv.service, [](auto& s, auto ok, auto fail) { s.set3DEnabled(true, ok, fail); });
  ASSERT_TRUE(seen(threeD, 2));
  // A click opens the keyboard; the TV's own keyboard then types.
  ok_or_fail(tv.service, [](auto& s, auto ok, auto fail) { s.clickWithSuccess(ok, fail); });
  ASSERT_TRUE(seen(keyboard, 1));
  EXPECT_TRUE(tv.sim->logged("text EditStart "));
  EXPECT_TRUE(tv.sim->logged("event TextEdited -> 200"));
  EXPECT_TRUE(pavonar::test::wait_until([&] {
    std::string text;
    pavonar::test::run_on_main([&] { text = tv.service->keyboardString(); });
    return text == "hello";
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(channels, (std::vector<std::string>{"7-1", "9-1"}));
    EXPECT_EQ(threeD, (std::vector<bool>{false, true}));
    EXPECT_EQ(keyboard, (std::vector<bool>{true}));
  }

  // Anyone but the TV is answered and ignored; an event too large is refused.
  const auto post = [&](std::string body) {
    foundation::URLRequest request;
    request.url = "http://" + tv.phone + ":8080/udap/api/event";
    request.http_method = "POST";
    request.body = std::move(body);
    return foundation::url_loading::send_sync(request);
  };
  const auto stranger = post("<envelope><api type=\"event\"><name>TextEdited</name><value>evil</value></api></envelope>");
  ASSERT_TRUE(stranger.response);
  EXPECT_EQ(stranger.response->status_code, 200);
  const auto huge = post(std::string(100 * 1024, 'x'));
  ASSERT_TRUE(huge.response);
  EXPECT_EQ(huge.response->status_code, 413);
  std::string text;
  pavonar::test::run_on_main([&] { text = tv.service->keyboardString(); });
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(tv.sim->stop(), 0);
}

}  // namespace
}  // namespace pavonar::services
