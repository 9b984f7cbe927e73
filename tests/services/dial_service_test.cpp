// The DIAL service against a loopback HTTP server standing where the device would be: the
// application URL and the app probe, launching, app state, closing, the reply table,
// argument errors and the connection.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <set>

#include "discovery/connectable_device.h"
#include "discovery/discovery_manager_link.h"
#include "discovery/tellmark_error.h"
#include "platform/foundation/scripted_http_server.h"
#include "platform/foundation/url_loading.h"
#include "roku_test_support.h"
#include "services/dial_service.h"

namespace pavonar::services {
namespace {

using pavonar::test::ReceivedRequest;
using pavonar::test::ScriptedHttpServer;
using pavonar::test::ScriptedReply;
using test::await_outcome;

// A DIAL service as discovery makes it: a description whose fetch answered with `headers`.
// `delegate` is set before the description, so it hears of every probe answer.
std::shared_ptr<DIALService> dial_service(std::optional<HeaderMap> headers, Text commandURL = std::nullopt,
                                          const std::shared_ptr<DeviceServiceDelegate>& delegate = nullptr) {
  auto description = ServiceDescription::descriptionWithAddress(std::string("127.0.0.1"), std::string("uuid:tv"));
  description->setServiceId(std::string("DIAL"));
  description->setCommandURL(std::move(commandURL));
  // With headers present the application URL is taken from them and replaces commandURL; with
  // nullopt, as for a stored description, commandURL stays. Tests that only need a working service
  // therefore pass nullopt and the server's URL.
  description->setLocationResponseHeaders(std::move(headers));
  auto service = std::static_pointer_cast<DIALService>(DeviceService::deviceServiceWithClass(
      DIALService::serviceClass(), ServiceConfig::initWithServiceDescription(*description)));
  service->setDelegate(delegate);
  // Setting the description settles the command URL and starts the app probe. It runs on the main
  // thread, and run_on_main has finished it on return, so a caller can check commandURL() at once,
  // while the probe's requests are still on their way.
  pavonar::test::run_on_main([&] { service->setServiceDescription(description); });
  return service;
}

// Reduces requests to "METHOD target", such as "GET /apps/YouTube", in the order they were
// received. Headers and bodies are dropped, so tests that care about those index into the requests
// themselves.
std::vector<std::string> request_lines(const std::vector<ReceivedRequest>& requests) {
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(r.method + " " + r.target);
  return lines;
}

// Waits until the server has seen `count` requests; then gives them.
std::vector<ReceivedRequest> wait_for_requests(const ScriptedHttpServer& server, std::size_t count) {
  // The result of the wait is ignored: on a timeout the caller gets fewer than `count` requests
  // and its own comparison fails, showing what did arrive. There may also be more than `count`,
  // since the list is read again after the wait.
  pavonar::test::wait_until([&] { return server.received().size() >= count; });
  return server.received();
}

// An app document as a DIAL device answers it.
std::string app_document(const std::string& state, const std::string& extra = {}) {
  // `extra` goes in after the state element. DeviceScript passes "<link>run</link>" there, which
  // is how a running app names its resource.
  return R"(<?xml version="1.0" encoding="UTF-8"?><service xmlns="urn:dial-multiscreen-org:schemas:dial" dialVer="1.7">)"
         "<name>YouTube</name><options allowStop=\"true\"/><state>" + state + "</state>" + extra + "</service>";
}

// Stands in for the discovery manager and records the capabilities each report adds; the removed
// ones are ignored. Reports can arrive on another thread than the test's, so `added` is touched
// only under the mutex and read through seen().
struct CapabilityReports : DiscoveryManagerLink {
  std::mutex mutex;
  std::vector<CapabilityList> added;
  void addDeviceToStore(const std::shared_ptr<ConnectableDevice>&) override {}
  void connectableDeviceCapabilitiesAddedRemoved(const std::shared_ptr<ConnectableDevice>&, const CapabilityList& a,
                                                 const CapabilityList&) override {
    std::lock_guard lock(mutex);
    added.push_back(a);
  }
  std::shared_ptr<ConnectableDevice> deviceWithAddress(const std::string&) override { return nullptr; }
  std::vector<CapabilityList> seen() {
    // The copy is made while the lock is held, so callers can compare it at leisure while further
    // reports come in.
    std::lock_guard lock(mutex);
    return added;
  }
};

// What the class offers before any device has been heard of: its discovery filter, its base
// capabilities, its launcher priority and its name.
TEST(DIALService, ClassAndBaseCapabilities) {
  EXPECT_EQ(DIALService::discoveryParameters().dump(),
            R"({"serviceId":"DIAL","ssdp":{"filter":"urn:dial-multiscreen-org:service:dial:1"}})");
  // Made with a null config, the service has had no description and no probe, so this list is
  // exactly what every later probe result is added to.
  auto service = DeviceService::deviceServiceWithClass(DIALService::serviceClass(), nullptr);
  EXPECT_EQ(service->capabilities(),
            (CapabilityList{"Launcher.App", "Launcher.App.Params", "Launcher.App.Close", "Launcher.AppState"}));
  // The factory returns the base service type; the cast across to Launcher also proves that the
  // DIAL service implements that interface.
  EXPECT_EQ(std::dynamic_pointer_cast<Launcher>(service)->launcherPriority(), 50);
  EXPECT_EQ(service->toJSONObject()["class"], "DIALService");
  EXPECT_TRUE(DeviceService::serviceClassNamed("DIALService"));
}

// The probe goes to the application URL of the description fetch; every app the device
// knows adds its two capabilities, and the device reports itself updated.
TEST(DIALService, ApplicationURLAndAppProbe) {
  // A bare 200 with an empty body is enough for an app to count as known; the probe goes by the
  // status here, not by an app document.
  ScriptedHttpServer server([](const ReceivedRequest& r) {
    return r.target == "/apps/YouTube" ? ScriptedReply::http(200) : ScriptedReply::http(404);
  });
  auto reports = std::make_shared<CapabilityReports>();
  // The link is global and must be in place before the service is made, because the probe starts
  // inside dial_service and its report could otherwise be missed.
  set_discovery_manager_link(reports);
  auto device = ConnectableDevice::make();

  // Header names come in any letter case.
  auto service = dial_service(HeaderMap{{"application-url", server.url("/apps/")}, {"Server", "x"}},
                              std::string("http://127.0.0.1:1/dd.xml"), device);
  // The URL from the header has replaced the dd.xml one that was passed in, although the header
  // name is in lower case.
  EXPECT_EQ(service->serviceDescription()->commandURL(), server.url("/apps/"));
  const auto requests = wait_for_requests(server, 3);
  const auto lines = request_lines(requests);
  // Compared as sets because the three probe requests may arrive in any order.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"GET /apps/YouTube", "GET /apps/Netflix", "GET /apps/Amazon"}));
  // The probes are GETs without a body, yet they state a Content-Length of 0.
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Content-Length"), "0") << r.target;
    EXPECT_EQ(r.body, "") << r.target;
  }
  // Only the known app: a 404 adds nothing and reports nothing.
  EXPECT_TRUE(pavonar::test::wait_until([&] { return service->hasCapability("Launcher.YouTube.Params"); }));
  // Waited for separately, since the capability may be visible on the service a moment before the
  // device has passed the report on.
  EXPECT_TRUE(pavonar::test::wait_until([&] { return !reports->seen().empty(); }));
  // An empty task on the main thread lets whatever was queued there before it finish, so a wrong
  // second report would show in the next comparison.
  pavonar::test::run_on_main([] {});
  EXPECT_EQ(reports->seen(), (std::vector<CapabilityList>{{"Launcher.YouTube", "Launcher.YouTube.Params"}}));
  EXPECT_FALSE(service->hasCapability("Launcher.Netflix"));
  EXPECT_FALSE(service->hasCapability("Launcher.Amazon"));
  // Clears the global link before another service is made, so that neither the revived service
  // below nor a later test reports to this one's recorder.
  set_discovery_manager_link(nullptr);

  // A description revived from the device store (no response headers) keeps its command URL
  // and is probed again.
  DeviceServicePtr stored;
  // The JSON round trip must keep the command URL, since no description fetch follows that could
  // supply it again.
  pavonar::test::run_on_main([&] { stored = DeviceService::deviceServiceWithJSONObject(service->toJSONObject()); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->serviceDescription()->commandURL(), server.url("/apps/"));
  // Three requests from the first service and three from the revived one make 6; the exact size
  // also catches extra probes that have arrived by then.
  EXPECT_EQ(wait_for_requests(server, 6).size(), 6u);

  // A fetch without the header leaves no command URL.
  auto without = dial_service(HeaderMap{{"Server", "x"}}, std::string("http://127.0.0.1:1/dd.xml"));
  // The dd.xml URL passed in is dropped as well: it is where the description lives, and apps must
  // not be asked for under it.
  EXPECT_FALSE(without->serviceDescription()->commandURL());
}

// The device is asked at its own address only: an application URL elsewhere is not taken, a
// stored one elsewhere is not asked, and the device's redirects to another host are not
// followed.
TEST(DIALService, OnlyTheDevicesOwnAddressIsAsked) {
  // This host would answer every request with a valid app document, so the failures below come
  // from the address check and not from a bad reply. It is declared before the device server,
  // whose handler refers to it, and so outlives it.
  ScriptedHttpServer third([](const ReceivedRequest&) { return ScriptedReply::http(200, app_document("stopped")); },
                           "127.0.0.2");
  auto pointed = dial_service(HeaderMap{{"Application-URL", third.url("/apps/")}}, std::string("http://127.0.0.1:1/dd.xml"));
  EXPECT_FALSE(pointed->serviceDescription()->commandURL());

  // Without headers the foreign URL is kept as the command URL, so the check has to happen again
  // when a request is about to be sent. It then fails as an argument error.
  auto stored = dial_service(std::nullopt, third.url("/apps/"));
  const auto refused =
      await_outcome<ResponseObject>([&](auto ok, auto fail) { stored->getApplicationInfo(std::string("YouTube"), ok, fail); });
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), TellmarkErrorArgument);

  // In HTTP a 307 asks the client to repeat the same method and body at the new place, so
  // following it would carry a launch to the other host.
  ScriptedHttpServer device([&](const ReceivedRequest& r) {
    return ScriptedReply::http(307, "", {"Location: " + third.url(r.target)});
  });
  auto redirecting = dial_service(std::nullopt, device.url("/apps/"));
  const auto launch =
      await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { redirecting->launchApp(std::string("YouTube"), ok, fail); });
  EXPECT_TRUE(launch.error);
  // Lets main-thread work queued so far finish before the claim that nothing reached the other
  // host. That claim covers all three cases: header, stored URL and redirect.
  pavonar::test::run_on_main([] {});
  EXPECT_TRUE(third.received().empty());
}

// A service described again and again (every answer of a chatty device) probes its apps once
// for its application URL; a new application URL that comes while a set runs is probed once
// that set has ended, without another description.
TEST(DIALService, AppsAreProbedOncePerApplicationURL) {
  // The first set is answered only once the new URL has come.
  std::promise<void> newURLSet;
  // A shared future, because the handler holds a copy and each of the three held requests waits on
  // it.
  std::shared_future<void> answerFirstSet = newURLSet.get_future().share();
  ScriptedHttpServer server([answerFirstSet](const ReceivedRequest& r) {
    // Only the /a/ set is held back; /b/ and the closing request are answered at once. The wait is
    // bounded at 10 s, so a test that fails early does not leave the server stuck.
    if (r.target.starts_with("/a/")) answerFirstSet.wait_for(std::chrono::seconds(10));
    return ScriptedReply::http(404);
  });
  // Each call gives a new description object, so a repeat can be recognised only by its
  // application URL and not by its being the same object.
  auto description = [&](const std::string& path) {
    auto d = ServiceDescription::descriptionWithAddress(std::string("127.0.0.1"), std::string("uuid:tv"));
    d->setServiceId(std::string("DIAL"));
    d->setLocationResponseHeaders(HeaderMap{{"Application-URL", server.url(path)}});
    return d;
  };
  auto service = dial_service(HeaderMap{{"Application-URL", server.url("/a/")}});
  // Ten repeats of the same URL while its first set is still unanswered: none may start another
  // set.
  for (int i = 0; i < 10; ++i) pavonar::test::run_on_main([&] { service->setServiceDescription(description("/a/")); });
  // The new URL arrives while the /a/ set is held open, so it has to be remembered and probed
  // later. No description follows that could trigger it.
  pavonar::test::run_on_main([&] { service->setServiceDescription(description("/b/")); });
  // Releases the /a/ answers. Had this come before the /b/ description, the first set could have
  // ended already and the overlapping case would go untested.
  newURLSet.set_value();
  ASSERT_TRUE(pavonar::test::wait_until([&] { return server.received().size() >= 6; }));
  // A request of its own, answered after those sent before it.
  const auto last =
      await_outcome<ResponseObject>([&](auto ok, auto fail) { service->hasApplication(std::string("Z"), ok, fail); });
  // The server answers 404 to this one too, so the request ends in an error; only its having come
  // last matters.
  EXPECT_TRUE(last.error);
  auto lines = request_lines(server.received());
  // Takes out the test's own request, leaving only the probes. They are compared as a multiset,
  // which ignores order but keeps duplicates: a second "GET /a/YouTube" fails here, where a set
  // would hide it.
  std::erase(lines, "GET /b/Z");
  EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
            (std::multiset<std::string>{"GET /a/YouTube", "GET /a/Netflix", "GET /a/Amazon", "GET /b/YouTube",
                                        "GET /b/Netflix", "GET /b/Amazon"}));
}

// A small DIAL device: YouTube starts on POST, then runs with a resource named "run";
// Netflix is known and stopped; other apps are unknown.
struct DeviceScript {
  std::mutex mutex;
  // Atomic because tests reset it from their own thread without taking the mutex.
  std::atomic<bool> youtube_running{false};

  ScriptedReply operator()(const ReceivedRequest& r) {
    std::lock_guard lock(mutex);
    if (r.target == "/apps/YouTube" && r.method == "GET") {
      // The state and the link change together: "stopped" comes without a link, "running" with the
      // relative link "run", which the service resolves to /apps/YouTube/run.
      return ScriptedReply::http(200, app_document(youtube_running ? "running" : "stopped",
                                                   youtube_running ? "<link>run</link>" : ""));
    }
    if (r.target == "/apps/Netflix" && r.method == "GET") return ScriptedReply::http(200, app_document("stopped"));
    // A start answers 201 with a fixed LOCATION on port 1, where this server does not listen. A
    // session id equal to that text therefore comes from the header as it stands. Netflix gets the
    // same header, and its state stays "stopped".
    if (r.method == "POST" && (r.target == "/apps/YouTube" || r.target == "/apps/Netflix")) {
      if (r.target == "/apps/YouTube") youtube_running = true;
      return ScriptedReply::http(201, "", {"LOCATION: http://127.0.0.1:1/apps/YouTube/run"});
    }
    if (r.method == "POST" && r.target == "/apps/YouTube/run") return ScriptedReply::http(200, "<ok/>");
    // A DELETE succeeds for any target and leaves youtube_running as it was, so closing does not
    // stop the app in this script.
    if (r.method == "DELETE") return ScriptedReply::http(200);
    return ScriptedReply::http(404);
  }
};

// Follows one app through start, state, relaunch and close, then checks the whole exchange as an
// ordered list of requests.
TEST(DIALService, LaunchStateAndClose) {
  // Shared with the handler, because the script holds a mutex and an atomic and so cannot be
  // copied into it.
  auto script = std::make_shared<DeviceScript>();
  ScriptedHttpServer server([script](const ReceivedRequest& r) { return (*script)(r); });
  // No slash at the end here, while other tests pass "/apps/"; both must give targets such as
  // "/apps/YouTube".
  auto service = dial_service(std::nullopt, server.url("/apps"));
  // The probe's three requests arrive in no fixed order. Waiting for them keeps them ahead of the
  // launch, so they can be cut off as a block below.
  wait_for_requests(server, 3);  // the probe

  auto app = AppInfo::appInfoForId(std::string("YouTube"));
  // A name differing from the "YouTube" in the app document shows that the session takes its name
  // from the AppInfo it was given.
  app->setName(std::string("The Tube"));
  const auto started =
      await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { service->launchAppWithInfo(app, ok, fail); });
  ASSERT_TRUE(started.value) << (started.error ? started.error->localized_description() : "no answer");
  EXPECT_TRUE(started.on_main);
  const auto& session = *started.value;
  EXPECT_EQ(session->appId(), "YouTube");
  EXPECT_EQ(session->name(), "The Tube");
  EXPECT_EQ(session->sessionId(), "http://127.0.0.1:1/apps/YouTube/run");
  EXPECT_EQ(session->sessionType(), LaunchSessionTypeApp);
  EXPECT_EQ(session->service(), service);

  // The state callback takes two booleans where await_outcome delivers one value, so they are
  // packed into a pair.
  const auto state = await_outcome<std::pair<bool, bool>>([&](auto ok, auto fail) {
    service->getAppState(session, [ok](bool running, bool visible) { ok(std::pair{running, visible}); }, fail);
  });
  EXPECT_EQ(state.value, (std::pair{true, true}));

  // Running: the parameters go to its resource; a 200 answer gives no session id, and such a
  // session cannot be closed.
  const auto again = await_outcome<LaunchSessionPtr>(
      [&](auto ok, auto fail) { service->launchApplication(std::string("YouTube"), "x=1", ok, fail); });
  ASSERT_TRUE(again.value);
  EXPECT_FALSE((*again.value)->sessionId());
  const auto refused = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->closeApp(*again.value, ok, fail); });
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->localized_description(), "A generic error occured: Must provide a valid launch session");

  // Relative instances are deleted on the device's host and port, with one slash.
  for (const char* id : {"/apps/YouTube/run", "apps/YouTube/run"}) {
    // Both spellings must end as "DELETE /apps/YouTube/run": the leading slash is neither doubled
    // nor left out.
    session->setSessionId(std::string(id));
    EXPECT_TRUE(await_outcome<ResponseObject>([&](auto ok, auto fail) { service->closeApp(session, ok, fail); }).value);
  }
  // An absolute instance URL is the target as it stands.
  session->setSessionId(server.url("/apps/YouTube/abs"));
  EXPECT_TRUE(await_outcome<ResponseObject>([&](auto ok, auto fail) { service->closeApp(session, ok, fail); }).value);

  // An unknown app fails at the state request; no POST goes out.
  const auto unknown = await_outcome<LaunchSessionPtr>(
      [&](auto ok, auto fail) { service->launchApp(std::string("Nope"), ok, fail); });
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->code(), TellmarkErrorGeneric);
  EXPECT_EQ(unknown.error->localized_description(), "A generic error occured: Could not find requested application");

  auto lines = request_lines(server.received());
  // Drops the three probe requests; from here on the order is fixed, as each call was awaited
  // before the next began.
  lines.erase(lines.begin(), lines.begin() + 3);
  // A launch always asks for the state first. For a running app it asks twice before it posts to
  // the resource, and the refused close between relaunch and first DELETE leaves no line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GET /apps/YouTube", "POST /apps/YouTube",            // stopped: started
                       "GET /apps/YouTube",                                  // state
                       "GET /apps/YouTube", "GET /apps/YouTube", "POST /apps/YouTube/run",  // running
                       "DELETE /apps/YouTube/run", "DELETE /apps/YouTube/run", "DELETE /apps/YouTube/abs",
                       "GET /apps/Nope",
                   }));
  const auto requests = server.received();
  // Indices count the probe: 0 to 2 are the probe, 3 and 4 the first launch, 5 the state, 6 and 7
  // the two GETs of the relaunch, and 8 its POST with "x=1", three bytes long.
  EXPECT_EQ(requests[8].body, "x=1");
  EXPECT_EQ(requests[8].header("Content-Type"), "text/plain;charset=\"utf-8\"");
  EXPECT_EQ(requests[8].header("Content-Length"), "3");
  // Request 4 is the first launch, which had no parameters; a POST without a body names no content
  // type.
  EXPECT_EQ(requests[4].header("Content-Type"), std::nullopt);
}

// What each kind of launch puts in its POST body: form-like text for YouTube, a JSON object for
// Netflix and for launcher parameters, and nothing when there is nothing to pass.
TEST(DIALService, YouTubeAndNetflixParameters) {
  auto script = std::make_shared<DeviceScript>();
  ScriptedHttpServer server([script](const ReceivedRequest& r) { return (*script)(r); });
  auto service = dial_service(std::nullopt, server.url("/apps/"));
  wait_for_requests(server, 3);
  // Runs one launch to its end and gives the last request received. That is its POST, because a
  // launch succeeds only after the POST is answered and nothing else is being sent by then.
  const auto launch = [&](auto start) {
    const auto outcome = await_outcome<LaunchSessionPtr>(start);
    EXPECT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : "no answer");
    auto requests = server.received();
    return requests.back();
  };

  std::set<std::string> codes;
  // The pairing code has the 8-4-4-4-12 form of a UUID in lower-case hex. The content id "a/b c"
  // must appear unescaped, slash and space included.
  const std::regex youtube("pairingCode=([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})&v=a/b c&t=12\\.5");
  for (int i = 0; i < 2; ++i) {
    // The previous launch left the app running; without this reset the next POST would go to the
    // running instance instead of starting the app.
    script->youtube_running = false;
    const auto post = launch([&](auto ok, auto fail) { service->launchYouTube(std::string("a/b c"), 12.5f, ok, fail); });
    std::smatch match;
    ASSERT_TRUE(std::regex_match(post.body, match, youtube)) << post.body;
    codes.insert(match[1]);
  }
  EXPECT_EQ(codes.size(), 2u);  // a fresh pairing code for every launch

  script->youtube_running = false;
  // With an empty content id the start time of -1 is not looked at and the body stays empty. The
  // same time with the id "abc" is an argument error, as ImmediateFailures checks.
  const auto plain = launch([&](auto ok, auto fail) { service->launchYouTube(std::string(""), -1.0f, ok, fail); });
  EXPECT_EQ(plain.target, "/apps/YouTube");
  EXPECT_EQ(plain.body, "");
  EXPECT_EQ(plain.header("Content-Length"), "0");

  const auto netflix = launch([&](auto ok, auto fail) { service->launchNetflix(std::string("70136120"), ok, fail); });
  EXPECT_EQ(netflix.target, "/apps/Netflix");
  EXPECT_EQ(netflix.body, R"({"v":"70136120"})");
  // No content id gives an empty body, not a JSON object with an empty value.
  EXPECT_EQ(launch([&](auto ok, auto fail) { service->launchNetflix(std::nullopt, ok, fail); }).body, "");

  // Launcher parameters travel as one JSON object.
  const auto params = launch([&](auto ok, auto fail) {
    service->launchAppWithInfo(AppInfo::appInfoForId(std::string("Netflix")),
                               std::optional<LaunchParams>(LaunchParams{{"a", "1"}, {"b", "x\"y"}}), ok, fail);
  });
  // The quote inside x"y is escaped, so the values go through real JSON encoding and are not just
  // pasted together.
  EXPECT_EQ(params.body, R"({"a":"1","b":"x\"y"})");
}

// Argument errors and unsupported operations reach the failure block at once, on the
// caller's thread, and send nothing.
TEST(DIALService, ImmediateFailures) {
  ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply::http(200); });
  auto service = dial_service(std::nullopt, server.url("/apps/"));
  wait_for_requests(server, 3);
  // Has a session id but no app id, so getAppState and subscribeAppState are called with a session
  // that exists yet names no app.
  auto empty = LaunchSession::launchSessionForAppId(std::nullopt);
  empty->setSessionId(std::string("x"));
  const auto arg = TellmarkErrorArgument;
  const auto unsupported = TellmarkErrorNotSupported;
  // Each case is a name, the expected code, the detail text and the call. An empty detail text
  // selects the fixed sentence for unsupported features.
  const std::vector<std::tuple<const char*, int32_t, std::string, std::function<void(FailureBlock)>>> cases = {
      {"hasApplication", arg, "You must provide a valid app id",
       [&](FailureBlock f) { service->hasApplication(std::string(""), nullptr, f); }},
      {"getAppState", arg, "You must provide a valid app id",
       [&](FailureBlock f) { service->getAppState(empty, nullptr, f); }},
      {"launchApp", arg, "Must provide a valid app id", [&](FailureBlock f) { service->launchApp(std::nullopt, nullptr, f); }},
      {"launchAppWithInfo", arg, "Must provide a valid AppInfo object",
       [&](FailureBlock f) { service->launchAppWithInfo(AppInfo::appInfoForId(std::nullopt), nullptr, f); }},
      {"youtube", arg, "Start time may not be negative",
       [&](FailureBlock f) { service->launchYouTube(std::string("abc"), -1.0f, nullptr, f); }},
      {"closeApp", arg, "Must provide a valid launch session", [&](FailureBlock f) { service->closeApp(nullptr, nullptr, f); }},
      {"appStore", unsupported, "", [&](FailureBlock f) { service->launchAppStore(std::string("1"), nullptr, f); }},
      {"browser", unsupported, "", [&](FailureBlock f) { service->launchBrowser(std::string("x"), nullptr, f); }},
      {"hulu", unsupported, "", [&](FailureBlock f) { service->launchHulu(std::string("x"), nullptr, f); }},
      {"appList", unsupported, "", [&](FailureBlock f) { service->getAppListWithSuccess(nullptr, f); }},
      {"runningApp", unsupported, "", [&](FailureBlock f) { service->getRunningAppWithSuccess(nullptr, f); }},
      {"subscribeRunning", unsupported, "",
       [&](FailureBlock f) { EXPECT_FALSE(service->subscribeRunningAppWithSuccess(nullptr, f)); }},
      {"subscribeState", unsupported, "",
       [&](FailureBlock f) { EXPECT_FALSE(service->subscribeAppState(empty, nullptr, f)); }},
  };
  for (const auto& [name, code, details, call] : cases) {
    // Read straight after the call with no waiting, so a failure delivered later or through the
    // main thread would leave it empty and fail the test.
    ErrorPtr error;
    call([&](const ErrorPtr& e) { error = e; });
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->code(), code) << name;
    EXPECT_EQ(error->localized_description(), details.empty() ? "This feature is not supported."
                                                              : "A generic error occured: " + details)
        << name;
    call(nullptr);  // a missing failure block is silent
  }

  // A payload that is neither text nor dictionary is refused before sending.
  auto command = ServiceCommand::commandWithDelegate(service, server.url("/apps/x"), 5);
  ErrorPtr error;
  command->setCallbackError([&](const ErrorPtr& e) { error = e; });
  // Refusal shows twice: -1 as the return value, and the error through the command's own callback.
  EXPECT_EQ(service->sendCommand(command, 5, server.url("/apps/x")), -1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localized_description(), "A generic error occured: Unknown error preparing message to send");
  // Still just the three probe requests: neither the table's calls, each made twice, nor the
  // refused command sent anything.
  EXPECT_EQ(server.received().size(), 3u);
}

// How HTTP statuses become errors or results, and how a failure below HTTP differs from them.
TEST(DIALService, StatusTableAndTransportErrors) {
  const std::vector<std::tuple<int, int32_t, std::string>> table = {
      {404, TellmarkErrorGeneric, "A generic error occured: Could not find requested application"},
      {413, TellmarkErrorGeneric, "A generic error occured: Message body is too long"},
      {501, TellmarkErrorNotSupported, "This feature is not supported."},
      {503, TellmarkErrorApi, "API error: Could not start application"},
      {302, TellmarkErrorGeneric, "A generic error occured: An unknown error occurred"},
      {500, TellmarkErrorGeneric, "A generic error occured: An unknown error occurred"},
  };
  for (const auto& [status, code, text] : table) {
    // Only the POST gets the status under test. The GET must report a stopped app, or the launch
    // would fail at the state request and never reach the POST. The 302 carries no Location, so
    // there is nothing to follow and it ends as an unknown error.
    ScriptedHttpServer server([s = status](const ReceivedRequest& r) {
      return r.method == "POST" ? ScriptedReply::http(s) : ScriptedReply::http(200, app_document("stopped"));
    });
    auto service = dial_service(std::nullopt, server.url("/apps/"));
    const auto outcome =
        await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { service->launchApp(std::string("YouTube"), ok, fail); });
    ASSERT_TRUE(outcome.error) << status;
    EXPECT_EQ(outcome.error->code(), code) << status;
    EXPECT_EQ(outcome.error->localized_description(), text) << status;
    EXPECT_TRUE(outcome.on_main);
  }

  // Success statuses: the reply dictionary (201 without Location too), or nothing for a body
  // that is not XML.
  const ResponseObject dictionary{{"a", {{"text", "b"}}}};
  for (const auto& [status, body, expected] : std::vector<std::tuple<int, std::string, ResponseObject>>{
           {200, "<a>b</a>", dictionary}, {201, "<a>b</a>", dictionary}, {206, "<a>b</a>", dictionary},
           {202, "not xml", nullptr}, {204, "", nullptr}}) {
    // The probe gets the same answer as the request under test, which does not disturb the check
    // on getApplicationInfo's own outcome.
    ScriptedHttpServer server([s = status, b = body](const ReceivedRequest&) { return ScriptedReply::http(s, b); });
    auto service = dial_service(std::nullopt, server.url("/apps/"));
    const auto info = await_outcome<ResponseObject>(
        [&](auto ok, auto fail) { service->getApplicationInfo(std::string("YouTube"), ok, fail); });
    // A null result still has to be a success: a failed request would leave the value empty, which
    // does not equal a present null.
    EXPECT_EQ(info.value, expected) << status;
  }

  // A transport failure is the URL-loading system's own error.
  auto service = dial_service(std::nullopt, "http://127.0.0.1:" + std::to_string(pavonar::test::closed_port()) + "/");
  const auto lost =
      await_outcome<ResponseObject>([&](auto ok, auto fail) { service->hasApplication(std::string("YouTube"), ok, fail); });
  ASSERT_TRUE(lost.error);
  // The domain tells the two kinds of error apart: this one is passed on unchanged instead of
  // being wrapped in the service's own wording.
  EXPECT_EQ(lost.error->domain(), foundation::kURLErrorDomain);
  EXPECT_TRUE(lost.on_main);
}

// The life of a connection: connect, lose the device, and find the capabilities still there
// afterwards.
TEST(DIALService, ConnectAndLoseTheDevice) {
  // The counters are atomic because the callbacks may run on another thread while the test polls
  // them.
  struct Delegate : DeviceServiceDelegate {
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    void deviceServiceConnectionSuccess(const DeviceServicePtr&) override { ++connected; }
    void deviceServiceDisconnectedWithError(const DeviceServicePtr&, const ErrorPtr& error) override {
      // Losing the device this way is reported with a null error, so a delegate must not expect a
      // reason.
      EXPECT_FALSE(error);
      ++disconnected;
    }
  };
  // Shortens the process-wide watchdog timing before the service connects, so the loss shows
  // within the wait below. It must be put back at the end of the test, and an ASSERT in between
  // would return early and skip that.
  DeviceServiceReachability::setTimingForTesting(std::chrono::milliseconds(100), std::chrono::milliseconds(500));
  auto delegate = std::make_shared<Delegate>();
  // Held by pointer so the test can destroy it midway, as a device vanishing. It answers 404 to
  // everything, which is still enough for the service to connect.
  auto server = std::make_unique<ScriptedHttpServer>([](const ReceivedRequest&) { return ScriptedReply::http(404); });
  auto service = dial_service(std::nullopt, server->url("/apps/"));
  service->setDelegate(delegate);
  pavonar::test::run_on_main([&] { service->connect(); });
  EXPECT_TRUE(pavonar::test::wait_until([&] { return delegate->connected == 1; }));
  EXPECT_TRUE(service->connected());
  // Taken after connecting, to compare with the list after the loss: disconnecting must not strip
  // what the service can do.
  const auto capabilities = service->capabilities();

  // The device goes away: the watchdog's failed probe disconnects the service once.
  server.reset();
  EXPECT_TRUE(pavonar::test::wait_until([&] { return delegate->disconnected == 1; }));
  EXPECT_FALSE(service->connected());
  EXPECT_EQ(service->capabilities(), capabilities);
  // Puts back the longer timing for the tests that follow in this process.
  DeviceServiceReachability::setTimingForTesting(std::chrono::seconds(30), std::chrono::seconds(10));
}

}  // namespace
}  // namespace pavonar::services
