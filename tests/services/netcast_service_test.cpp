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
#include "support/loopback_client.h"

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

  // OK with an empty field says hello with an empty code.
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  ASSERT_TRUE(pavonar::test::wait_until([&] { return alert->shown() == 3; }));
  alert->answer(1, "");
  EXPECT_TRUE(tv.sim->wait_for_line("^hello refused $"));
  EXPECT_TRUE(pavonar::test::wait_until([&] {
    const auto events = tv.recorder->events();
    return std::count(events.begin(), events.end(), "pairing failed 1001") == 2;
  }));
  EXPECT_FALSE(tv.service->connected());

  // The right one: paired, connected, the event server runs and the code is kept.
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  ASSERT_TRUE(pavonar::test::wait_until([&] { return alert->shown() == 4; }));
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

// A TV that does not answer the request for its code: the connection fails, no alert shows.
TEST_F(Netcast, FailedShowKeyFailsTheConnection) {
  setPairingLevel(1);
  auto alert = std::make_shared<ScriptedPairingAlert>();
  PairingAlertPresenter::setShared(alert);
  NetcastBench tv({"--refuse"});
  ASSERT_TRUE(tv.sim);
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  EXPECT_TRUE(pavonar::test::wait_until([&] {
    const auto events = tv.recorder->events();
    return std::any_of(events.begin(), events.end(), [](const std::string& e) { return e.rfind("connect failed ", 0) == 0; });
  }));
  EXPECT_EQ(alert->shown(), 0);
  EXPECT_FALSE(tv.service->connected());
  const auto events = tv.recorder->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "pairing required 2"), 0);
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

// The model number comes from the device's renderer description (the one the TV serves)
// when the TV's own description has none. A "4.0" TV opens a Netflix title itself; the
// session closes the app the TV's list names "Netflix".
TEST_F(Netcast, ModelNumberFromTheRenderersDescription) {
  setPairingLevel(1);
  pavonar::test::run_on_main([&] {
    DiscoveryManager::sharedManager()->registerDeviceService(DLNAService::serviceClass(),
                                                             discovery_provider_class<test::NoProvider>("NoProvider"));
  });
  struct Case {
    std::string written;
    std::string model;
    std::size_t capabilities;
    std::string launched;
    Text appId;
  };
  const std::vector<Case> cases = {
      {" 4.0\n", "4.0", 61u,
       "search -Q m=http%3A%2F%2Fapi%2Enetflix%2Ecom%2Fcatalog%2Ftitles%2Fmovies%2F70143836%26source%5Ftype%3D4%26"
       "trackId%3D6054700%26trackUrl%3Dhttps%3A%2F%2Fapi%2Enetflix%2Ecom%2FAPI%5FAPP%5FID%5F6261%3F%23Search%3F",
       std::nullopt},
      {"3.5", "3.5", 60u, "launch 0000000000000002 Netflix ", "0000000000000002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    NetcastBench tv({"--model-number", c.written});
    ASSERT_TRUE(tv.sim);
    foundation::URLRequest request;
    request.url = "http://" + tv.sim->address() + ":8080/description.xml";
    const auto fetched = foundation::url_loading::send_sync(request);
    ASSERT_TRUE(fetched.response && fetched.data);
    EXPECT_TRUE(tv.sim->wait_for_line("^description$"));
    auto renderer = ServiceDescription::descriptionWithAddress(tv.sim->address(), "uuid:renderer-" + tv.sim->address());
    renderer->setServiceId(std::string("DLNA"));
    renderer->setLocationXML(std::string(fetched.data->begin(), fetched.data->end()));
    pavonar::test::run_on_main([&] { DiscoveryManager::sharedManager()->discoveryProviderDidFindService(nullptr, renderer); });

    EXPECT_EQ(tv.service->capabilities().size(), 60u);
    pavonar::test::run_on_main([&] { tv.service->updateCapabilities(); });
    EXPECT_EQ(tv.service->modelNumber(), c.model);
    EXPECT_EQ(tv.service->capabilities().size(), c.capabilities);

    ASSERT_TRUE(tv.pair());
    const auto session = await_outcome<LaunchSessionPtr>(
        [&](auto ok, auto fail) { tv.service->launchNetflix(std::string("70143836"), ok, fail); });
    ASSERT_TRUE(session.value) << (session.error ? session.error->localized_description() : "no answer");
    EXPECT_EQ((*session.value)->name(), "Netflix");
    EXPECT_EQ((*session.value)->appId(), c.appId);
    EXPECT_EQ(tv.sim->wait_for_line("^(search|launch) ").value_or(""), c.launched);
    const auto closed = await_outcome<ResponseObject>(
        [&](auto ok, auto fail) { tv.service->closeApp(*session.value, ok, fail); });
    EXPECT_FALSE(closed.error) << closed.error->localized_description();
    EXPECT_EQ(tv.sim->wait_for_line("^close ").value_or(""), "close 0000000000000002 Netflix");
  }
}

// A TV that says "OK" where others say nothing: every request but the data queries
// completes with that text, and a hello answered so connects.
TEST_F(Netcast, TextRepliesCompleteWithTheirText) {
  setPairingLevel(1);
  NetcastBench tv({"--answer-text", "OK"});
  ASSERT_TRUE(tv.sim);
  pavonar::test::run_on_main([&] { tv.service->connect(); });
  EXPECT_TRUE(tv.recorder->wait_for("pairing required 2"));
  ASSERT_TRUE(tv.pair());

  auto channel = NetcastTVService::channelInfoFromXML({{"major", {{"text", "9"}}},
                                                       {"minor", {{"text", "1"}}},
                                                       {"sourceIndex", {{"text", "1"}}},
                                                       {"physicalNum", {{"text", "33"}}}});
  auto youTube = LaunchSession::launchSessionForAppId(std::string("0000000000000001"));
  youTube->setName(std::string("YouTube"));
  using Call = std::function<void(NetcastTVService&, SuccessBlock, FailureBlock)>;
  struct Case {
    Call call;
    std::string line;
    ResponseObject value;
  };
  const std::vector<Case> cases = {
      {[](auto& s, auto ok, auto fail) { s.showMouseWithSuccess(ok, fail); }, "pointer true", nullptr},
      {[](auto& s, auto ok, auto fail) { s.hideMouseWithSuccess(ok, fail); }, "pointer false", nullptr},
      {[](auto& s, auto ok, auto fail) { s.okWithSuccess(ok, fail); }, "key 20", "OK"},
      {[](auto& s, auto ok, auto fail) { s.move(3, 4, ok, fail); }, "move 3 4", "OK"},
      {[](auto& s, auto ok, auto fail) { s.scroll(0, 1, ok, fail); }, "wheel down", "OK"},
      {[](auto& s, auto ok, auto fail) { s.clickWithSuccess(ok, fail); }, "click", "OK"},
      {[](auto& s, auto ok, auto fail) { s.sendText(std::string("a"), ok, fail); }, "text Editing a", "OK"},
      {[&](auto& s, auto ok, auto fail) { s.setChannel(channel, ok, fail); }, "channel 9-1", "OK"},
      {[&](auto& s, auto ok, auto fail) { s.closeApp(youTube, ok, fail); }, "close 0000000000000001 YouTube", "OK"},
      {[](auto& s, auto ok, auto fail) { s.launchNetflixTitle(std::string("1"), ok, fail); },
       "search -Q m=http%3A%2F%2Fapi%2Enetflix%2Ecom%2Fcatalog%2Ftitles%2Fmovies%2F1%26source%5Ftype%3D4%26"
       "trackId%3D6054700%26trackUrl%3Dhttps%3A%2F%2Fapi%2Enetflix%2Ecom%2FAPI%5FAPP%5FID%5F6261%3F%23Search%3F",
       "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto outcome = await_outcome<ResponseObject>([&](auto ok, auto fail) { c.call(*tv.service, ok, fail); });
    EXPECT_FALSE(outcome.error) << outcome.error->localized_description();
    EXPECT_EQ(outcome.value, c.value);
    EXPECT_TRUE(tv.sim->logged(c.line));
  }
  // Launches carry the text as the session's raw data.
  using Launch = std::function<void(NetcastTVService&, AppLaunchSuccessBlock, FailureBlock)>;
  const std::vector<std::pair<Launch, std::string>> launches = {
      {[](auto& s, auto ok, auto fail) { s.launchApp(std::string("YouTube"), ok, fail); },
       "launch 0000000000000001 YouTube "},
      {[](auto& s, auto ok, auto fail) { s.launchAppStore(std::string("123"), ok, fail); }, "search 123"},
      {[](auto& s, auto ok, auto fail) { s.launchInputPickerWithSuccess(ok, fail); },
       "launch 000000000000001A Input List "},
  };
  for (const auto& [launch, line] : launches) {
    SCOPED_TRACE(line);
    const auto outcome = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { launch(*tv.service, ok, fail); });
    ASSERT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : "no answer");
    EXPECT_TRUE(tv.sim->logged(line));
  }
  // Queries still read their documents.
  EXPECT_EQ(await_outcome<float>([&](auto ok, auto fail) { tv.service->getVolumeWithSuccess(ok, fail); }).value, 0.10f);
  const auto bye = await_outcome<ResponseObject>(
      [&](auto ok, auto fail) { tv.service->dismissPairingWithSuccess(ok, fail); });
  EXPECT_EQ(bye.value, ResponseObject("OK"));
  EXPECT_TRUE(tv.sim->logged("byebye"));
}

// App-to-app data that is not text at all reads as no value: the app is neither running nor
// visible, and the input list names no app.
TEST_F(Netcast, AppToAppDataThatIsNotTextReadsAsNone) {
  NetcastBench tv({"--not-utf8"});
  ASSERT_TRUE(tv.sim);
  ASSERT_TRUE(tv.pair());
  const auto youTube = LaunchSession::launchSessionForAppId(std::string("0000000000000001"));
  const auto state = await_outcome<std::pair<bool, bool>>([&](auto ok, auto fail) {
    tv.service->getAppState(youTube, [ok](bool running, bool visible) { ok(std::pair{running, visible}); }, fail);
  });
  EXPECT_FALSE(state.error) << state.error->localized_description();
  EXPECT_EQ(state.value, (std::pair{false, false}));
  const auto picker = await_outcome<LaunchSessionPtr>(
      [&](auto ok, auto fail) { tv.service->launchInputPickerWithSuccess(ok, fail); });
  ASSERT_TRUE(picker.error);
  EXPECT_EQ(picker.error->code(), TellmarkErrorGeneric);
  EXPECT_EQ(picker.error->localized_description(), "A generic error occured: Could not find app with specified id.");
  EXPECT_FALSE(tv.sim->wait_for_line("^launch ", std::chrono::milliseconds(0)));
}

// Any app count but 0 goes on; a type without apps ends the list before any list request.
// A single channel is no list.
TEST_F(Netcast, AppCountsAndShortLists) {
  {
    NetcastBench tv({"--app-count", "-3"});
    ASSERT_TRUE(tv.sim);
    ASSERT_TRUE(tv.pair());
    const auto count = await_outcome<int64_t>(
        [&](auto ok, auto fail) { tv.service->getNumberOfAppsForType(2, ok, fail); });
    EXPECT_EQ(count.value, -3);
  }
  NetcastBench tv({"--app", "00000000000000A1,Weather,3", "--channel", "7,1,Seven,30"});
  ASSERT_TRUE(tv.sim);
  ASSERT_TRUE(tv.pair());
  const auto apps = await_outcome<std::vector<AppInfoPtr>>(
      [&](auto ok, auto fail) { tv.service->getAppListWithSuccess(ok, fail); });
  ASSERT_TRUE(apps.error);
  EXPECT_EQ(apps.error->code(), TellmarkErrorApi);
  EXPECT_EQ(apps.error->localized_description(), "API error: ");
  const auto lines = tv.sim->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "query appnum_get"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "query applist_get"), 0);

  const auto channels = await_outcome<std::vector<ChannelInfoPtr>>(
      [&](auto ok, auto fail) { tv.service->getChannelListWithSuccess(ok, fail); });
  ASSERT_TRUE(channels.value);
  EXPECT_TRUE(channels.value->empty());
}

// Requests written otherwise than a phone must write them are refused with a status and a
// line saying why, before the TV acts on them.
TEST_F(Netcast, TheSimulatedTvRefusesRequestsWrittenWrongly) {
  auto sim = test::NetcastSimProcess::start({"--address", "127.0.0.1", "--code", "123456"});
  ASSERT_TRUE(sim);
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  const auto envelope = [](const std::string& type, const std::string& members) {
    return "<envelope><api type=\"" + type + "\">" + members + "</api></envelope>";
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers udap = {{"Content-Type", "text/xml; charset=utf-8"},
                        {"Connection", "Close"},
                        {"User-Agent", "Apple iOS UDAP/2.0 Tellmark"}};
  struct Case {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;  // sent with its Content-Length when not empty
    int status;
    std::string line;
  };
  const std::string hello = envelope("pairing", "<name>hello</name><value>123456</value><port>8080</port>");
  const std::vector<Case> cases = {
      {"POST", "/udap/api/pairing", udap, declaration + envelope("pairing", "<name>hello</name><value>1</value>"), 400,
       "refused 400 POST /udap/api/pairing: hello with elements name,value"},
      {"POST", "/udap/api/command", udap, declaration + envelope("event", "<name>HandleKeyInput</name><value>20</value>"),
       400, "refused 400 POST /udap/api/command: HandleKeyInput with api type event"},
      {"POST", "/udap/api/command", udap, declaration + envelope("command", "<name>HandleKeyInput</name><value>OK</value>"),
       400, "refused 400 POST /udap/api/command: HandleKeyInput: value \"OK\""},
      {"POST", "/udap/api/command", udap,
       declaration + envelope("command",
                              "<name>SearchCMDPlaySDPContent</name><content_type>4</content_type><conts_exec_type />"
                              "<conts_plex_type_flag /><conts_search_id /><conts_age>12</conts_age><exec_id />"
                              "<item_id>123</item_id><app_type>S</app_type>"),
       400, "refused 400 POST /udap/api/command: SearchCMDPlaySDPContent: content_type \"4\""},
      {"POST", "/udap/api/event", udap,
       declaration + envelope("event", "<name>CursorVisible</name><value>true</value>"), 400,
       "refused 400 POST /udap/api/event: CursorVisible with elements name,value"},
      {"POST", "/udap/api/pairing", {{"Content-Type", "application/xml"}, udap[1], udap[2]}, declaration + hello, 400,
       "refused 400 POST /udap/api/pairing: header \"Content-Type: application/xml\" is not \"Content-Type: "
       "text/xml; charset=utf-8\""},
      {"POST", "/udap/api/pairing", {udap[0], udap[2], udap[1]}, declaration + hello, 400,
       "refused 400 POST /udap/api/pairing: User-Agent out of order"},
      {"POST", "/udap/api/pairing", udap, hello, 400,
       "refused 400 POST /udap/api/pairing: body is not the XML declaration and an envelope"},
      {"GET", "/udap/api/data?target=volume_info", {udap[0], udap[1], udap[2], {"Content-Length", "0"}}, "", 400,
       "refused 400 GET /udap/api/data: Content-Length on a GET"},
      {"GET", "/udap/api/data?target=applist_get&type=2&number=3", udap, "", 400,
       "refused 400 GET /udap/api/data: query \"target=applist_get&type=2&number=3\""},
      {"GET", "/udap/api/command", udap, "", 404, "refused 404 GET /udap/api/command: no such request"},
      // Written as it must be: the TV pairs.
      {"POST", "/udap/api/pairing", udap, declaration + hello, 200, "hello accepted from 127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string request = c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : c.headers) request += name + ": " + value + "\r\n";
    if (!c.body.empty()) request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
    request += "\r\n" + c.body;
    pavonar::test::LoopbackClient client(sim->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
    EXPECT_EQ(sim->wait_for_line("^(refused|hello) ").value_or(""), c.line);
  }
  EXPECT_EQ(sim->stop(), 0);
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
