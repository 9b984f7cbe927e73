// The DLNA service against a loopback HTTP server standing where a renderer would be: URLs
// from the description, the requests sent, the readings of answers, and every way an
// answer can fail to be one.

#include <gtest/gtest.h>

#include <thread>

#include "discovery/tellmark_error.h"
#include "dlna_test_support.h"
#include "platform/foundation/scripted_http_server.h"
#include "platform/foundation/url_loading.h"
#include "platform/net/http_server.h"
#include "roku_test_support.h"
#include "services/dlna_http_server.h"
#include "support/log_capture.h"

namespace pavonar::services {
namespace {

using json = nlohmann::ordered_json;
using pavonar::test::ReceivedRequest;
using pavonar::test::ScriptedHttpServer;
using pavonar::test::ScriptedReply;
using test::await_outcome;
using test::dlna_service_for;

std::string envelope(const std::string& body) {
  return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
         R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)" +
         body + "</s:Body></s:Envelope>";
}

std::string response(const std::string& action, const std::string& inner = {}) {
  return envelope("<u:" + action + "Response xmlns:u=\"" + dlna::kAVTransportType + "\">" + inner + "</u:" + action +
                  "Response>");
}

ScriptedReply xml(int status, const std::string& body) {
  return ScriptedReply::http(status, body, {"Content-Type: text/xml; charset=\"utf-8\""});
}

TEST(DLNAService, ClassCapabilitiesAndURLs) {
  EXPECT_EQ(DLNAService::discoveryParameters().dump(),
            R"({"serviceId":"DLNA","ssdp":{"filter":"urn:schemas-upnp-org:device:MediaRenderer:1",)"
            R"("requiredServices":["urn:schemas-upnp-org:service:AVTransport:1",)"
            R"("urn:schemas-upnp-org:service:RenderingControl:1"]}})");
  // Never made from the stored form.
  EXPECT_FALSE(DeviceService::deviceServiceWithJSONObject({{"class", "DLNAService"}}));

  auto service = dlna_service_for("http://192.168.1.30:49152/description.xml",
                                  json::array({test::service_entry(dlna::kAVTransportType,
                                                                   "urn:upnp-org:serviceId:AVTransport",
                                                                   "/AVTransport/control", "/AVTransport/event"),
                                               test::service_entry(dlna::kRenderingControlType,
                                                                   "urn:upnp-org:serviceId:RenderingControl",
                                                                   "/RenderingControl/control", "/RenderingControl/event")}));
  EXPECT_EQ(service->capabilities().size(), 27u);
  EXPECT_EQ(service->capabilities().front(), "MediaPlayer.Display.Image");
  EXPECT_EQ(service->capabilities().back(), "VolumeControl.Mute.Subscribe");
  EXPECT_EQ(service->avTransportControlURL(), "http://192.168.1.30:49152/AVTransport/control");
  EXPECT_EQ(service->renderingControlControlURL(), "http://192.168.1.30:49152/RenderingControl/control");
  EXPECT_EQ(service->avTransportEventURL(), "http://192.168.1.30:49152/AVTransport/event");
  EXPECT_TRUE(service->httpServer());

  // A description without its XML clears the control URLs and keeps the event URLs.
  auto bare = ServiceDescription::descriptionWithAddress(std::string("192.168.1.30"), std::string("uuid:r"));
  pavonar::test::run_on_main([&] { service->setServiceDescription(bare); });
  EXPECT_FALSE(service->avTransportControlURL());
  EXPECT_FALSE(service->renderingControlControlURL());
  EXPECT_EQ(service->renderingControlEventURL(), "http://192.168.1.30:49152/RenderingControl/event");

  // ... and every action then fails instead of going nowhere.
  const auto play = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->playWithSuccess(ok, fail); });
  ASSERT_TRUE(play.error);
  EXPECT_TRUE(play.on_main);
}

TEST(DLNAService, RequestsCarryTheActionTheHeadersAndTheArguments) {
  ScriptedHttpServer renderer([](const ReceivedRequest& r) {
    const auto action = r.header("SOAPAction").value_or("");
    const auto name = action.substr(action.find('#') + 1, action.size() - action.find('#') - 2);
    return xml(200, response(name));
  });
  auto service = dlna_service_for(renderer.url("/description.xml"));
  const auto seek = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->seek(3725.4, ok, fail); });
  ASSERT_TRUE(seek.value) << (seek.error ? seek.error->localized_description() : "timed out");
  EXPECT_TRUE(seek.on_main);
  const auto jump =
      await_outcome<ResponseObject>([&](auto ok, auto fail) { service->jumpToTrackWithIndex(0, ok, fail); });
  ASSERT_TRUE(jump.value);
  const auto volume = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->setVolume(0.375f, ok, fail); });
  ASSERT_TRUE(volume.value);

  const auto requests = renderer.received();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/upnp/control/rendertransport1");
  EXPECT_EQ(requests[0].header("SOAPAction"), "\"urn:schemas-upnp-org:service:AVTransport:1#Seek\"");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/xml;charset=\"utf-8\"");
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(requests[0].body.size()));
  EXPECT_NE(requests[0].body.find("<InstanceID>0</InstanceID><Unit>REL_TIME</Unit><Target>01:02:05</Target>"),
            std::string::npos);
  EXPECT_NE(requests[1].body.find("<Unit>TRACK_NR</Unit><Target>1</Target>"), std::string::npos);
  EXPECT_EQ(requests[2].target, "/upnp/control/rendercontrol1");
  EXPECT_NE(requests[2].body.find("<Channel>Master</Channel><DesiredVolume>38</DesiredVolume>"), std::string::npos);
}

// Only a SOAP envelope with the action's response is a success; everything else reaches
// the failure block, on the main queue, with what went wrong.
TEST(DLNAService, EveryAnswerThatIsNotTheResponseFails) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    long code;
    std::string text;
  };
  const std::string fault =
      envelope(R"(<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>)"
               R"(<u:UPnPError xmlns:u="urn:schemas-upnp-org:control-1-0"><u:errorCode>701</u:errorCode>)"
               R"(<u:errorDescription>Transition not available</u:errorDescription></u:UPnPError></detail></s:Fault>)");
  const std::string bare_fault =
      envelope(R"(<s:Fault><detail><UPnPError><errorCode>701</errorCode>)"
               R"(<errorDescription>Transition not available</errorDescription></UPnPError></detail></s:Fault>)");
  const Case cases[] = {
      {"fault", xml(500, fault), 1001, "API error: Transition not available"},
      {"fault without prefixes", xml(500, bare_fault), 1001, "API error: Unknown UPnP error"},
      {"500 without fault", ScriptedReply::http(500, "Internal error"), 1001,
       "API error: HTTP status 500 without a SOAP fault"},
      {"HTML", ScriptedReply::http(200, "<html><body>Hello</body></html>", {"Content-Type: text/html"}), 1001,
       "API error: The renderer's answer holds no PauseResponse"},
      {"empty 200", ScriptedReply::http(200), 1001, "API error: The renderer's answer holds no PauseResponse"},
      {"another action's response", xml(200, response("Play")), 1001,
       "API error: The renderer's answer holds no PauseResponse"},
      {"closed without answer", ScriptedReply::raw(""), -1, ""},
      {"garbage", ScriptedReply::raw("NOT HTTP AT ALL\r\n\r\n"), -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer renderer([&](const ReceivedRequest&) { return c.reply; });
    auto service = dlna_service_for(renderer.url("/d.xml"));
    const auto outcome =
        await_outcome<ResponseObject>([&](auto ok, auto fail) { service->pauseWithSuccess(ok, fail); });
    EXPECT_FALSE(outcome.value);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.on_main);
    if (c.code > 0) {
      EXPECT_EQ(outcome.error->code(), c.code);
      EXPECT_EQ(outcome.error->localized_description(), c.text);
    }
  }
}

TEST(DLNAService, Readings) {
  std::string answer;
  ScriptedHttpServer renderer([&](const ReceivedRequest&) { return xml(200, answer); });
  auto service = dlna_service_for(renderer.url("/d.xml"));

  answer = response("GetTransportInfo", "<CurrentTransportState>paused_playback</CurrentTransportState>");
  EXPECT_EQ(await_outcome<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); }).value, 3);
  answer = response("GetTransportInfo", "<CurrentTransportState>NO_MEDIA_PRESENT</CurrentTransportState>");
  EXPECT_EQ(await_outcome<int32_t>([&](auto ok, auto fail) { service->getPlayStateWithSuccess(ok, fail); }).value, 1);

  answer = response("GetPositionInfo", "<TrackDuration>0:03:25</TrackDuration><RelTime>0:00:07</RelTime>");
  EXPECT_EQ(await_outcome<double>([&](auto ok, auto fail) { service->getDurationWithSuccess(ok, fail); }).value, 205);
  EXPECT_EQ(await_outcome<double>([&](auto ok, auto fail) { service->getPositionWithSuccess(ok, fail); }).value, 7);

  // Volume and mute are read as integers: leading digits, 0 for a text without any; only a
  // missing value or -1 fails.
  struct Reading {
    std::string text;  // "none": no element
    std::optional<float> volume;
    std::optional<bool> mute;
  };
  const Reading readings[] = {
      {"37", 0.37f, true},      {" 45 ", 0.45f, true},
      {"12abc", 0.12f, true},   {"abc", 0.0f, false},
      {"0", 0.0f, false},       {"-1", std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const auto& r : readings) {
    SCOPED_TRACE("\"" + r.text + "\"");
    answer = response("GetVolume", r.text == "none" ? "" : "<CurrentVolume>" + r.text + "</CurrentVolume>");
    const auto volume = await_outcome<float>([&](auto ok, auto fail) { service->getVolumeWithSuccess(ok, fail); });
    EXPECT_EQ(volume.value, r.volume);
    if (!r.volume) {
      ASSERT_TRUE(volume.error);
      EXPECT_EQ(volume.error->localized_description(),
                "A generic error occured: Could not find volume information in response");
    }
    answer = response("GetMute", r.text == "none" ? "" : "<CurrentMute>" + r.text + "</CurrentMute>");
    const auto mute = await_outcome<bool>([&](auto ok, auto fail) { service->getMuteWithSuccess(ok, fail); });
    EXPECT_EQ(mute.value, r.mute);
    if (!r.mute) {
      ASSERT_TRUE(mute.error);
      EXPECT_EQ(mute.error->localized_description(),
                "A generic error occured: Could not find mute information in response");
    }
  }
}

TEST(DLNAService, VolumeStepsStopAtTheEnds) {
  std::string volume = "100";
  ScriptedHttpServer renderer([&](const ReceivedRequest& r) {
    if (r.body.find("GetVolume") != std::string::npos)
      return xml(200, response("GetVolume", "<CurrentVolume>" + volume + "</CurrentVolume>"));
    return xml(200, response("SetVolume"));
  });
  auto service = dlna_service_for(renderer.url("/d.xml"));
  const auto up = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->volumeUpWithSuccess(ok, fail); });
  ASSERT_TRUE(up.error);
  EXPECT_EQ(up.error->localized_description(), "A generic error occured: Volume is already at max");
  volume = "0";
  const auto down = await_outcome<ResponseObject>([&](auto ok, auto fail) { service->volumeDownWithSuccess(ok, fail); });
  ASSERT_TRUE(down.error);
  EXPECT_EQ(down.error->localized_description(), "A generic error occured: Volume is already at 0");
  EXPECT_EQ(renderer.received().size(), 2u);  // two readings, no SetVolume

  volume = "37";
  ASSERT_TRUE(await_outcome<ResponseObject>([&](auto ok, auto fail) { service->volumeUpWithSuccess(ok, fail); }).value);
  const auto requests = renderer.received();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests.back().body.find("<DesiredVolume>38</DesiredVolume>"), std::string::npos);
}

TEST(DLNAService, MediaNeedsAMimeTypeWithTypeAndSubtype) {
  ScriptedHttpServer renderer([](const ReceivedRequest&) { return xml(200, response("Play")); });
  auto service = dlna_service_for(renderer.url("/d.xml"));
  for (const char* mime : {"audio", "", "/mp4", "video/"}) {
    ErrorPtr error;
    service->playMediaWithMediaInfo(MediaInfo::initWithURL("http://h/a.mp3", mime), false, nullptr,
                                    [&](const ErrorPtr& e) { error = e; });
    ASSERT_TRUE(error) << mime;  // at once, on the caller's thread
    EXPECT_EQ(error->code(), TellmarkErrorArgument);
  }
  ErrorPtr rewind;
  service->rewindWithSuccess(nullptr, [&](const ErrorPtr& e) { rewind = e; });
  ASSERT_TRUE(rewind);
  EXPECT_EQ(rewind->code(), TellmarkErrorNotSupported);
  EXPECT_TRUE(renderer.received().empty());
}

TEST(DLNAService, ShowingSetsTheURIThenPlays) {
  ScriptedHttpServer renderer([](const ReceivedRequest& r) {
    return xml(200, response(r.body.find("SetAVTransportURI") != std::string::npos ? "SetAVTransportURI" : "Play"));
  });
  auto service = dlna_service_for(renderer.url("/d.xml"));
  auto info = MediaInfo::initWithURL("http://10.0.0.2/song.mp3", "audio/mp3");
  info->setTitle(std::string("Rock & Roll <Live>"));
  const auto played = await_outcome<MediaLaunchObjectPtr>(
      [&](auto ok, auto fail) { service->playMediaWithMediaInfo(info, true, ok, fail); });
  ASSERT_TRUE(played.value && *played.value);
  const auto& object = *played.value;
  EXPECT_EQ(object->session->sessionType(), LaunchSessionTypeMedia);
  EXPECT_EQ(object->session->service(), service);
  EXPECT_EQ(object->mediaControl, std::static_pointer_cast<MediaControl>(service));
  const auto requests = renderer.received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("standalone=\"yes\""), std::string::npos);
  EXPECT_NE(requests[0].body.find("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3"), std::string::npos);
  EXPECT_NE(requests[0].body.find("object.item.audioItem"), std::string::npos);
  EXPECT_NE(requests[0].body.find("Rock &amp;amp; Roll &amp;lt;Live&amp;gt;"), std::string::npos);
  EXPECT_EQ(requests[1].header("SOAPAction"), "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
}

TEST(DLNAService, ChannelValuesOfEvents) {
  const auto event = [](const json& entries) { return json{{"Event", {{"InstanceID", entries}}}}; };
  const json two_volumes = event({{"Volume", json::array({{{"channel", "LF"}, {"val", "10"}},
                                                          {{"channel", "Master"}, {"val", "25"}}})}});
  EXPECT_EQ(DLNAService::valueForVolumeKey("Volume", "Master", two_volumes), 25);
  EXPECT_EQ(DLNAService::valueForVolumeKey("Volume", "LF", two_volumes), 10);
  const json one_mute = event({{"Mute", {{"channel", "Master"}, {"val", "1"}}}});
  EXPECT_EQ(DLNAService::valueForVolumeKey("Mute", "Master", one_mute), 1);
  EXPECT_EQ(DLNAService::valueForVolumeKey("Volume", "Master", one_mute), -1);
  EXPECT_EQ(DLNAService::valueForVolumeKey("Mute", "master", one_mute), -1);
  // A value is read as an integer: leading digits, else 0.
  EXPECT_EQ(DLNAService::valueForVolumeKey("Mute", "Master", event({{"Mute", {{"channel", "Master"}, {"val", "x"}}}})),
            0);
  EXPECT_EQ(DLNAService::valueForVolumeKey("Volume", "Master", event({{"Volume", {{"channel", "Master"}, {"val", " 42%"}}}})),
            42);
  EXPECT_EQ(DLNAService::valueForVolumeKey("Volume", "Master", json::object()), -1);
}

// The event port held by another program: one log line, no subscription sent in vain,
// callers of the event operations told, and every action still works.
TEST(DLNAService, ATakenEventPortLeavesTheServiceWorkingWithoutEvents) {
  net::HttpServer holder;
  ASSERT_TRUE(holder.start(0));
  DLNAHTTPServer::setPortForTesting(holder.port());
  ScriptedHttpServer renderer([](const ReceivedRequest& r) {
    if (r.method != "POST") return ScriptedReply::http(200);
    return xml(200, response("GetTransportInfo", "<CurrentTransportState>PLAYING</CurrentTransportState>"));
  });
  auto service = dlna_service_for(renderer.url("/d.xml"));
  pavonar::test::LogCapture log;
  pavonar::test::run_on_main([&] { service->connect(); });
  EXPECT_TRUE(service->connected());
  EXPECT_FALSE(service->httpServer()->isRunning());

  std::vector<int32_t> states;
  ErrorPtr error;
  ServiceSubscriptionPtr subscription;
  pavonar::test::run_on_main([&] {
    subscription = service->subscribePlayStateWithSuccess([&](int32_t state) { states.push_back(state); },
                                                          [&](const ErrorPtr& e) { error = e; });
  });
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    bool done = false;
    pavonar::test::run_on_main([&] { done = error && !states.empty(); });
    return done;
  }));
  DLNAHTTPServer::setPortForTesting(DLNAHTTPServer::kPort);
  EXPECT_EQ(states, std::vector<int32_t>{MediaControlPlayStatePlaying});
  EXPECT_EQ(error->localized_description(),
            "A generic error occured: The event receiver cannot listen, so no events can come");
  EXPECT_FALSE(subscription->isSubscribed());
  for (const auto& request : renderer.received()) EXPECT_NE(request.method, "SUBSCRIBE");
  int said = 0;
  for (const auto& line : log.lines()) said += line.find("DLNA event receiver: cannot listen on port") != std::string::npos;
  EXPECT_EQ(said, 2);  // at the connection and at the subscription's own try
}

// The GENA requests as a renderer receives them: one SUBSCRIBE per service with its own
// callback path, renewals that carry only TIMEOUT and SID, UNSUBSCRIBE when the last caller
// subscription goes.
TEST(DLNAService, SubscriptionRequests) {
  DLNAHTTPServer::setPortForTesting(0);
  DLNAService::setRenewalIntervalForTesting(std::chrono::milliseconds(300));
  ScriptedHttpServer renderer([](const ReceivedRequest& r) {
    if (r.method == "SUBSCRIBE" || r.method == "UNSUBSCRIBE") {
      const std::string path = r.target.substr(r.target.rfind('/') + 1);
      return ScriptedReply::http(200, "", {"SID: uuid:" + path, "TIMEOUT: Second-300"});
    }
    if (r.method == "POST") return xml(200, response("GetTransportInfo", "<CurrentTransportState>STOPPED</CurrentTransportState>"));
    return ScriptedReply::http(200);
  });
  auto service = dlna_service_for(renderer.url("/d.xml"));
  pavonar::test::run_on_main([&] { service->connect(); });
  const auto requests_of = [&](const std::string& method) {
    std::vector<ReceivedRequest> found;
    for (const auto& r : renderer.received())
      if (r.method == method) found.push_back(r);
    return found;
  };
  // Three first subscriptions, then renewals of all three.
  ASSERT_TRUE(pavonar::test::wait_until([&] { return requests_of("SUBSCRIBE").size() >= 6; }));
  const auto subscribes = requests_of("SUBSCRIBE");
  // The callback names the address this machine reaches the renderer from (loopback here),
  // whatever interface comes last.
  const std::string any = service->httpServer()->getHostPath();
  const std::string host = "http://127.0.0.1:" + any.substr(any.rfind(':') + 1);
  const char* paths[] = {"/upnp/event/rendertransport1", "/upnp/event/renderconnmgr1", "/upnp/event/rendercontrol1"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(subscribes[i].target, paths[i]);
    EXPECT_EQ(subscribes[i].header("CALLBACK"), "<" + host + std::string(paths[i] + 1) + ">");
    EXPECT_EQ(subscribes[i].header("NT"), "upnp:event");
    EXPECT_EQ(subscribes[i].header("TIMEOUT"), "Second-300");
    EXPECT_FALSE(subscribes[i].header("SID"));
  }
  for (int i = 3; i < 6; ++i) {
    EXPECT_FALSE(subscribes[i].header("CALLBACK"));
    EXPECT_FALSE(subscribes[i].header("NT"));
    EXPECT_EQ(subscribes[i].header("TIMEOUT"), "Second-300");
    EXPECT_EQ(subscribes[i].header("SID"), "uuid:" + subscribes[i].target.substr(subscribes[i].target.rfind('/') + 1));
  }

  ServiceSubscriptionPtr subscription;
  pavonar::test::run_on_main([&] { subscription = service->subscribePlayStateWithSuccess(nullptr, nullptr); });
  EXPECT_TRUE(subscription->isSubscribed());
  pavonar::test::run_on_main([&] { subscription->unsubscribe(); });
  EXPECT_FALSE(service->httpServer()->isRunning());
  ASSERT_TRUE(pavonar::test::wait_until([&] { return requests_of("UNSUBSCRIBE").size() == 3; }));
  for (const auto& r : requests_of("UNSUBSCRIBE")) EXPECT_EQ(r.header("SID"), "uuid:" + r.target.substr(r.target.rfind('/') + 1));
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    bool empty = false;
    pavonar::test::run_on_main([&] { empty = service->httpServerSessionIds().empty(); });
    return empty;
  }));
  // Cancelled: no renewal follows.
  const std::size_t renewals = requests_of("SUBSCRIBE").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(requests_of("SUBSCRIBE").size(), renewals);
  DLNAService::setRenewalIntervalForTesting(std::chrono::seconds(150));
  DLNAHTTPServer::setPortForTesting(DLNAHTTPServer::kPort);
}

// What the caller subscriptions of one service heard, on the main thread.
struct Heard {
  std::vector<float> volumes;
  std::vector<bool> mutes;
  std::vector<int32_t> states;
  std::vector<json> metadata;
  std::vector<std::string> failures;
};

// A renewal refused with 412 keeps its SID for the next run; every RenderingControl event
// reaches both volume and mute; track metadata comes from CurrentTrackMetaData; after the last
// caller subscription goes, the next one starts everything again and hears events.
TEST(DLNAService, SubscriptionEdgeCases) {
  DLNAHTTPServer::setPortForTesting(0);
  DLNAService::setRenewalIntervalForTesting(std::chrono::milliseconds(200));
  ScriptedHttpServer renderer([](const ReceivedRequest& r) {
    const std::string path = r.target.substr(r.target.rfind('/') + 1);
    if (r.method == "SUBSCRIBE" && r.header("SID") && path == "rendercontrol1") return ScriptedReply::http(412);
    if (r.method == "SUBSCRIBE" || r.method == "UNSUBSCRIBE") {
      return ScriptedReply::http(200, "", {"SID: uuid:" + path, "TIMEOUT: Second-300"});
    }
    const std::string action = r.header("SOAPAction").value_or("");
    if (action.find("#GetVolume") != std::string::npos) return xml(200, response("GetVolume", "<CurrentVolume>30</CurrentVolume>"));
    if (action.find("#GetMute") != std::string::npos) return xml(200, response("GetMute", "<CurrentMute>0</CurrentMute>"));
    if (action.find("#GetTransportInfo") != std::string::npos) {
      return xml(200, response("GetTransportInfo", "<CurrentTransportState>STOPPED</CurrentTransportState>"));
    }
    return xml(200, response("GetPositionInfo"));
  });
  auto service = dlna_service_for(renderer.url("/d.xml"));
  const auto requests = [&](const std::string& method, const std::string& target, bool renewal) {
    std::vector<ReceivedRequest> found;
    for (const auto& r : renderer.received()) {
      if (r.method == method && r.target == target && r.header("SID").has_value() == renewal) found.push_back(r);
    }
    return found;
  };
  auto heard = std::make_shared<Heard>();
  const auto failed = [heard](const ErrorPtr& e) { heard->failures.push_back(e->localized_description()); };
  ServiceSubscriptionPtr volume, mute, metadata;
  pavonar::test::run_on_main([&] {
    volume = service->subscribeVolumeWithSuccess([heard](float v) { heard->volumes.push_back(v); }, failed);
    mute = service->subscribeMuteWithSuccess([heard](bool m) { heard->mutes.push_back(m); }, failed);
    metadata = service->subscribeMediaInfoWithSuccess(
        [heard](const ResponseObject& m) { heard->metadata.push_back(m); }, failed);
  });

  // The refused renewal is tried again in the next run, with the SID it had.
  ASSERT_TRUE(pavonar::test::wait_until(
      [&] { return requests("SUBSCRIBE", "/upnp/event/rendercontrol1", true).size() >= 2; }));
  for (const auto& r : requests("SUBSCRIBE", "/upnp/event/rendercontrol1", true)) {
    EXPECT_EQ(r.header("SID"), "uuid:rendercontrol1");
  }

  std::string host = service->httpServer()->getHostPath("127.0.0.1");
  const auto notify = [&](const std::string& path, const std::string& sid, const std::string& event) {
    foundation::URLRequest request;
    request.url = host + path;
    request.http_method = "NOTIFY";
    request.set_value("upnp:event", "NT");
    request.set_value("upnp:propchange", "NTS");
    request.set_value(sid, "SID");
    request.set_value("1", "SEQ");
    request.body = R"(<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0"><e:property><LastChange>)" +
                   dlna::xml_escape("<Event><InstanceID val=\"0\">" + event + "</InstanceID></Event>") +
                   "</LastChange></e:property></e:propertyset>";
    const auto answer = foundation::url_loading::send_sync(std::move(request));
    return answer.response ? answer.response->status_code : 0;
  };
  EXPECT_EQ(notify("upnp/event/rendercontrol1", "uuid:rendercontrol1", R"(<Mute channel="Master" val="1"/>)"), 200);
  const std::string didl =
      R"(<DIDL-Lite xmlns:dc="d" xmlns:upnp="u"><item><dc:title>Tone</dc:title><dc:description>Thirty seconds)"
      R"(</dc:description><upnp:albumArtURI>http://10.0.0.5/icon.png</upnp:albumArtURI></item></DIDL-Lite>)";
  EXPECT_EQ(notify("upnp/event/rendertransport1", "uuid:rendertransport1",
                   "<CurrentTrackMetaData val=\"" + dlna::xml_escape(didl) + "\"/>"),
            200);
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    bool done = false;
    pavonar::test::run_on_main([&] { done = heard->mutes.size() == 2 && heard->metadata.size() == 1; });
    return done;
  }));
  pavonar::test::run_on_main([&] {
    EXPECT_EQ(heard->volumes, std::vector<float>{0.30f});  // the reading at the start only
    EXPECT_EQ(heard->mutes, (std::vector<bool>{false, true}));
    EXPECT_EQ(heard->failures, std::vector<std::string>{"A generic error occured: Could not find volume in subscription response"});
    EXPECT_EQ(heard->metadata[0],
              (json{{"title", "Tone"}, {"subtitle", "Thirty seconds"}, {"iconURL", "http://10.0.0.5/icon.png"}}));
  });

  // The last one gone: everything stops. The next subscription starts it all again.
  pavonar::test::run_on_main([&] {
    volume->unsubscribe();
    mute->unsubscribe();
    metadata->unsubscribe();
  });
  EXPECT_FALSE(service->httpServer()->isRunning());
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    bool cancelled = false;
    pavonar::test::run_on_main([&] { cancelled = service->httpServerSessionIds().empty(); });
    return cancelled;
  }));
  ServiceSubscriptionPtr state;
  pavonar::test::run_on_main([&] {
    state = service->subscribePlayStateWithSuccess([heard](int32_t s) { heard->states.push_back(s); }, failed);
  });
  EXPECT_TRUE(service->httpServer()->isRunning());
  EXPECT_TRUE(state->isSubscribed());
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    bool held = false;
    pavonar::test::run_on_main([&] { held = service->httpServerSessionIds().size() == 3; });
    return held;
  }));
  EXPECT_EQ(requests("SUBSCRIBE", "/upnp/event/rendertransport1", false).size(), 2u);
  host = service->httpServer()->getHostPath("127.0.0.1");
  EXPECT_EQ(notify("upnp/event/rendertransport1", "uuid:rendertransport1", R"(<TransportState val="PLAYING"/>)"), 200);
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    bool done = false;
    pavonar::test::run_on_main([&] { done = heard->states.size() == 2; });
    return done;
  }));
  pavonar::test::run_on_main([&] {
    EXPECT_EQ(heard->states, (std::vector<int32_t>{MediaControlPlayStateFinished, MediaControlPlayStatePlaying}));
    state->unsubscribe();
  });
  DLNAService::setRenewalIntervalForTesting(std::chrono::seconds(150));
  DLNAHTTPServer::setPortForTesting(DLNAHTTPServer::kPort);
}

}  // namespace
}  // namespace pavonar::services
