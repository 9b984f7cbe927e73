// The Roku service against a simulated Roku: keys, text, channels, installation, failures,
// the watchdog, and a hand-built device.
#include <gtest/gtest.h>

#include <set>

#include "discovery/connectable_device.h"
#include "discovery/tellmark_error.h"
#include "../discovery/fake_service.h"
#include "platform/foundation/scripted_http_server.h"
#include "platform/foundation/url_loading.h"
#include "roku_test_support.h"

namespace pavonar::services {
namespace {

using test::await_outcome;
using test::roku_service_for;
using test::start_sim;

using TextOutcome = test::Outcome<ResponseObject>;

TEST(RokuService, DescriptionForcesTheEcpPortAndCapabilities) {
  auto description = ServiceDescription::descriptionWithAddress(std::string("10.0.0.7"), std::string("u"));
  description->setPort(1900);
  auto service = std::static_pointer_cast<RokuService>(
      DeviceService::deviceServiceWithClass(RokuService::serviceClass(), nullptr));
  // The service writes to the description it is handed, not to a copy. The test set port 1900 on
  // that same object, and afterwards reads 8060 from it and a command URL built with that port.
  service->setServiceDescription(description);
  EXPECT_EQ(description->port(), 8060u);
  EXPECT_EQ(description->commandURL(), "http://10.0.0.7:8060");
  EXPECT_EQ(service->capabilities().size(), 26u);
  EXPECT_TRUE(service->hasCapability("KeyControl.Send.KeyCode"));
  EXPECT_EQ(RokuService::discoveryParameters().dump(), R"({"serviceId":"Roku","ssdp":{"filter":"roku:ecp"}})");
  EXPECT_EQ(service->toJSONObject()["class"], "RokuService");
}

// The transport's bytes, seen by a plain HTTP server standing where the Roku would be.
TEST(RokuService, RequestsCarryTheEcpHeadersAndEscapes) {
  // The handler refuses by path prefix: rfind with position 0 matches only at the start of the
  // target. Back gets a 403, while other requests get a 200 whose body "ok" comes back as the
  // success value.
  pavonar::test::ScriptedHttpServer server([](const pavonar::test::ReceivedRequest& request) {
    if (request.target.rfind("/keypress/Back", 0) == 0) return pavonar::test::ScriptedReply::http(403, "no");
    return pavonar::test::ScriptedReply::http(200, "ok");
  });
  auto service = roku_service_for("127.0.0.1");
  // The override has to follow roku_service_for, which sets a description aimed at port 8060. With
  // the server's own URL in place, the requests reach whatever port it listens on.
  service->serviceDescription()->setCommandURL(server.url(""));

  // Key codes are positions in the key table counted from zero, so 4 is Select, as the first
  // expected request line shows.
  const auto key = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->sendKeyCode(4, ok, fail); });
  EXPECT_EQ(key.value, ResponseObject("ok"));
  EXPECT_TRUE(key.on_main);
  // An HTTP error status goes to the failure block as an API error. The 403's body "no" does not
  // reach the message, which ends in "(null)".
  const auto refused = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->backWithSuccess(ok, fail); });
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), TellmarkErrorApi);
  EXPECT_EQ(refused.error->localized_description(), "API error: (null)");

  // Launch parameters become the query string with their values percent-encoded. In "a b&c" the
  // space turns into %20 and the ampersand into %26; a bare ampersand would end the ip value early
  // and start another parameter.
  const auto launched = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) {
    service->launchAppWithInfo(AppInfo::appInfoForId(std::string("518207")),
                               LaunchParams{{"ip", "a b&c"}, {"p", "5"}}, ok, fail);
  });
  ASSERT_TRUE(launched.value);
  EXPECT_EQ((*launched.value)->appId(), "518207");
  EXPECT_EQ((*launched.value)->sessionType(), LaunchSessionTypeApp);
  EXPECT_EQ((*launched.value)->service(), service);
  // The outcomes of these calls are dropped because only the requests they cause matter. Waiting
  // for each one still counts: it keeps the requests in call order, and the list below is compared
  // in order.
  await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) {
    service->launchAppWithInfo(AppInfo::appInfoForId(std::string("dev")), LaunchParams{}, ok, fail);
  });
  await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { service->launchAppStore(std::string("518207"), ok, fail); });
  // An empty id opens the store with no query at all, rather than with an empty contentId.
  await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { service->launchAppStore(std::string(""), ok, fail); });
  // Installing goes to the same store channel 11 as launchAppStore, but spells the parameter
  // ContentID instead of contentId. The space in the id checks that this path escapes as well.
  await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { service->installApp(std::string("51 8"), ok, fail); });
  await_outcome<std::vector<AppInfoPtr>>([&](auto ok, auto fail) { service->getAppListWithSuccess(ok, fail); });

  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 8u);
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(r.method + " " + r.target);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "POST /keypress/Select",
                       "POST /keypress/Back",
                       "POST /launch/518207?ip=a%20b%26c&p=5",
                       "POST /launch/dev",
                       "POST /launch/11?contentId=518207",
                       "POST /launch/11",
                       "POST /launch/11?ContentID=51%208",
                       "GET /query/apps",
                   }));
  // The GET is held to the same headers as the POSTs: a content type and an explicit zero length,
  // though no request has a body.
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Content-Type"), "text/plain;charset=\"utf-8\"") << r.target;
    EXPECT_EQ(r.header("Content-Length"), "0") << r.target;
    EXPECT_EQ(r.body, "") << r.target;
  }
}

TEST(RokuService, KeysAndTextReachTheRoku) {
  auto roku = start_sim();
  ASSERT_TRUE(roku);
  auto service = roku_service_for(roku->address());

  // Every key of the table, by its code.
  const std::vector<std::string> names = {"Home", "Rev",  "Fwd",           "Play", "Select",    "Left",
                                          "Right", "Down", "Up",            "Back", "InstantReplay", "Info",
                                          "Backspace", "Search", "Enter", "Lit_", "PowerOn", "PowerOff"};
  // The index is the code sent and the name is what the Roku must log, so the order of the names
  // is the contract. The pattern is anchored at both ends because some names begin others: without
  // the final "$", Back would also match Backspace.
  for (uint64_t code = 0; code < names.size(); ++code) {
    const auto outcome = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->sendKeyCode(code, ok, fail); });
    EXPECT_TRUE(outcome.value) << names[code];
    EXPECT_TRUE(roku->wait_for_line("^keypress " + names[code] + "$")) << names[code];
  }

  // Past the table: an argument error at once, and nothing sent.
  ErrorPtr error;
  // The table holds codes 0 to 17, so 18 is the first one outside it. The error is read right
  // after the call with no wait, which requires the failure block to run before sendKeyCode
  // returns.
  service->sendKeyCode(18, nullptr, [&](const ErrorPtr& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), TellmarkErrorArgument);

  // One literal key per character; each request answers its own blocks.
  std::atomic<int> answers{0};
  pavonar::test::run_on_main([&] {
    // The five answers awaited below come from this text alone: "a", the space, "b", a two-byte
    // character, and a final pair of four-byte code points that counts as one character and
    // travels in one request. The empty text sends nothing and never calls its block.
    service->sendText("a b\xC3\xA9\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", [&](const ResponseObject&) { ++answers; }, nullptr);
    service->sendText("", [&](const ResponseObject&) { ++answers; }, nullptr);
  });
  // The pieces go out without waiting for each other, so they may arrive in any order.
  EXPECT_TRUE(pavonar::test::wait_until([&] { return answers.load() == 5; }));
  // A multiset ignores arrival order but still counts repeats, so a character sent twice would
  // show up as a difference.
  std::multiset<std::string> literals;
  // Each poll rebuilds the set from all the lines so far; without the clear, a second pass would
  // count the same lines again. The cut at 9 drops "keypress " and keeps the key, such as "Lit_a".
  pavonar::test::wait_until([&] {
    literals.clear();
    for (const auto& line : roku->lines()) {
      // Past the bare "Lit_" that the key table sent.
      if (line.rfind("keypress Lit_", 0) == 0 && line != "keypress Lit_") literals.insert(line.substr(9));
    }
    return literals.size() >= 5;
  });
  EXPECT_EQ(literals, (std::multiset<std::string>{"Lit_a", "Lit_%20", "Lit_b", "Lit_%C3%A9",
                                                  "Lit_%F0%9F%87%A9%F0%9F%87%AA"}));
  EXPECT_FALSE(roku->wait_for_line("^keypress PowerOff", std::chrono::milliseconds(0)));
  EXPECT_EQ(roku->stop(), 0);
}

TEST(RokuService, ChannelListInBothFormatsAndHasChannel) {
  // The two formats differ in how many channels are installed: two for "current", one for
  // "single". The channel under test comes last in both, so back() finds it either way.
  for (const char* format : {"current", "single"}) {
    SCOPED_TRACE(format);
    auto roku = start_sim({"--apps-format", format, "--installed",
                           std::string(format) == "single" ? "518207=Pavonar Channel" : "12=Netflix,518207=Pavonar Channel"});
    ASSERT_TRUE(roku);
    auto service = roku_service_for(roku->address());
    const auto list =
        await_outcome<std::vector<AppInfoPtr>>([&](auto ok, auto fail) { service->getAppListWithSuccess(ok, fail); });
    ASSERT_TRUE(list.value);
    // This must stop the test on failure, since back() on an empty vector is undefined.
    ASSERT_FALSE(list.value->empty());
    EXPECT_EQ(list.value->back()->id(), "518207");
    EXPECT_EQ(list.value->back()->name(), "Pavonar Channel");
    EXPECT_EQ(list.value->back()->rawData()["id"], "518207");

    // A lookup by id answers with the record the service made from that id, not with the entry
    // from the list, so it carries no name even though the Roku knows one.
    const auto by_id = await_outcome<AppInfoPtr>([&](auto ok, auto fail) {
      service->hasAppWithId(std::string("518207"), ok, fail);
    });
    ASSERT_TRUE(by_id.value);
    EXPECT_FALSE((*by_id.value)->name());  // the record passed in
    // A lookup by name does return something the caller did not supply: the id.
    const auto by_name = await_outcome<AppInfoPtr>([&](auto ok, auto fail) {
      service->hasAppWithName("Pavonar Channel", ok, fail);
    });
    ASSERT_TRUE(by_name.value);
    EXPECT_EQ((*by_name.value)->id(), "518207");
    // A channel that is not installed is reported through the failure block, not as a success with
    // a null record.
    const auto missing = await_outcome<AppInfoPtr>([&](auto ok, auto fail) {
      service->hasAppWithId(std::string("999"), ok, fail);
    });
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code(), TellmarkErrorGeneric);
    EXPECT_EQ(missing.error->localized_description(), "A generic error occured: Could not find this app on the TV");
  }
}

TEST(RokuService, LaunchAndCloseTheReceiverChannel) {
  auto roku = start_sim({"--installed", "518207", "--no-sound"});
  ASSERT_TRUE(roku);
  auto service = roku_service_for(roku->address());
  const auto launched = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) {
    service->launchAppWithInfo(AppInfo::appInfoForId(std::string("518207")),
                               LaunchParams{{"ip", "127.0.0.1"}, {"p", "1"}}, ok, fail);
  });
  ASSERT_TRUE(launched.value);
  EXPECT_TRUE(roku->wait_for_line("^launch 518207 ip=127.0.0.1 p=1$"));

  // The session closes through its own service: Home.
  const auto closed = await_outcome<ResponseObject>([&](auto ok, auto fail) {
    (*launched.value)->closeWithSuccess(ok, fail);
  });
  EXPECT_TRUE(closed.value);
  EXPECT_TRUE(roku->wait_for_line("^keypress Home$"));

  // Only 518207 is installed here, so the Roku turns "dev" down, and the refusal arrives as an API
  // error.
  const auto missing = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) {
    service->launchApp(std::string("dev"), ok, fail);
  });
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->code(), TellmarkErrorApi);

  ErrorPtr argument;
  // A missing id is caught before any request is made, and the failure block has run by the time
  // the call returns. The null success block is never needed on this path.
  service->launchApp(std::nullopt, nullptr, [&](const ErrorPtr& e) { argument = e; });
  ASSERT_TRUE(argument);
  EXPECT_EQ(argument->localized_description(), "A generic error occured: You must provide an appId.");
}

TEST(RokuService, InstallationAnswers) {
  {
    auto roku = start_sim({"--installed", "", "--install-on-select"});
    ASSERT_TRUE(roku);
    auto service = roku_service_for(roku->address());
    // Success here means that the store page opened, not that the channel is installed.
    // Installation follows only when Select is pressed on that page.
    const auto page = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) {
      service->installApp(std::string("518207"), ok, fail);
    });
    ASSERT_TRUE(page.value);
    EXPECT_EQ((*page.value)->appId(), "518207");  // the channel asked for, not the store
    await_outcome<ResponseObject>([&](auto ok, auto fail) { service->sendKeyCode(4, ok, fail); });
    EXPECT_TRUE(roku->wait_for_line("^installed 518207$"));
    // The lookup comes after the "installed" line has been seen; asking sooner could race with the
    // installation and miss the channel.
    const auto found = await_outcome<AppInfoPtr>([&](auto ok, auto fail) {
      service->hasAppWithId(std::string("518207"), ok, fail);
    });
    EXPECT_TRUE(found.value);
  }
  {
    // Limited network access with a challenge: the URL layer's refused authentication, with
    // the 401 answer inside.
    auto roku = start_sim({"--store", "limited-401"});
    ASSERT_TRUE(roku);
    // The service is a temporary inside the block and the test keeps no pointer to it, so the
    // answer has to arrive without the caller holding the service.
    const auto refused = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) {
      roku_service_for(roku->address())->installApp(std::string("518207"), ok, fail);
    });
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), foundation::kURLErrorDomain);
    EXPECT_EQ(refused.error->code(), foundation::kURLErrorUserCancelledAuthentication);
    ASSERT_TRUE(refused.error->underlying_error());
    // Two things are checked: that the error has an entry under this key, and that the response
    // pointer stored there is not null.
    const auto response = refused.error->object_as<foundation::HTTPURLResponsePtr>(foundation::kAuthFailedResponseKey);
    ASSERT_TRUE(response && *response);
    EXPECT_EQ((*response)->status_code, 401);
  }
  {
    // A 403 brings no challenge, so it stays an ordinary refused request in the service's own
    // error domain, unlike the 401 above.
    auto roku = start_sim({"--store", "limited-403"});
    ASSERT_TRUE(roku);
    const auto refused = await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) {
      roku_service_for(roku->address())->installApp(std::string("518207"), ok, fail);
    });
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), kTellmarkErrorDomain);
    EXPECT_EQ(refused.error->code(), TellmarkErrorApi);
  }
}

TEST(RokuService, SlowOrMissingRokuFailsWithTheUrlError) {
  auto roku = start_sim({"--delay-ms", "3000"});
  ASSERT_TRUE(roku);
  // The limit is static and so applies to the whole process. At 300 ms it runs out well before the
  // simulated 3000 ms delay, and far inside the 15 seconds that await_outcome allows.
  RokuService::setRequestTimeoutForTesting(std::chrono::milliseconds(300));
  const auto slow = await_outcome<ResponseObject>([&](auto ok, auto fail) {
    roku_service_for(roku->address())->homeWithSuccess(ok, fail);
  });
  // The limit is put back before the first ASSERT, because a failed ASSERT leaves the test and
  // would carry 300 ms over into later ones.
  RokuService::setRequestTimeoutForTesting(std::chrono::seconds(6));
  ASSERT_TRUE(slow.error);
  EXPECT_EQ(slow.error->domain(), foundation::kURLErrorDomain);
  EXPECT_EQ(slow.error->code(), foundation::kURLErrorTimedOut);
  EXPECT_TRUE(slow.on_main);

  // A fresh loopback address has no simulator behind it, so the connection itself fails and the
  // error differs from the timeout above.
  const auto gone = await_outcome<ResponseObject>([&](auto ok, auto fail) {
    roku_service_for(test::unique_loopback_address())->homeWithSuccess(ok, fail);
  });
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(gone.error->code(), foundation::kURLErrorCannotConnectToHost);
}

TEST(RokuService, HandBuiltDeviceIsReadyAndLosesItsRoku) {
  // Short static timings let the watchdog notice the loss within the test's wait; the last line
  // sets 30 and 10 seconds again for later tests.
  DeviceServiceReachability::setTimingForTesting(std::chrono::milliseconds(200), std::chrono::milliseconds(500));
  auto roku = start_sim();
  ASSERT_TRUE(roku);
  auto service = roku_service_for(roku->address());
  auto device = ConnectableDevice::make();
  device->setLastKnownIPAddress(roku->address());
  auto delegate = std::make_shared<discovery::test::RecordingDeviceDelegate>();
  // The delegate is set before connect so that it cannot miss the first events, and the whole
  // setup runs as one block on the main queue.
  pavonar::test::run_on_main([&] {
    device->addService(service);
    device->setDelegate(delegate);
    device->connect();
  });
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    const auto events = delegate->events();
    return !events.empty() && events.back() == "ready";
  }));
  // The device hands out the service itself for each capability. The casts give the same object
  // seen through each interface, which makes the pointers comparable.
  EXPECT_EQ(device->launcher(), std::dynamic_pointer_cast<Launcher>(service));
  EXPECT_EQ(device->keyControl(), std::dynamic_pointer_cast<KeyControl>(service));
  EXPECT_EQ(device->address(), roku->address());

  // The Roku goes away: the watchdog disconnects the service, and the device reports it.
  EXPECT_EQ(roku->stop(), 0);
  EXPECT_TRUE(pavonar::test::wait_until([&] {
    const auto events = delegate->events();
    return !events.empty() && events.back() == "service disconnected Roku";
  }));
  EXPECT_FALSE(service->connected());
  const auto events = delegate->events();
  // The order of the events matters: the device reports its own disconnection first, then that of
  // the service, which is the last event.
  EXPECT_EQ(events[events.size() - 2], "disconnected");
  DeviceServiceReachability::setTimingForTesting(std::chrono::seconds(30), std::chrono::seconds(10));
}

}  // namespace
}  // namespace pavonar::services
