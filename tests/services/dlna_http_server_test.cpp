// The embedded HTTP server's bounds and the DLNA event receiver over loopback: which event
// messages reach which subscriptions, which are refused, and a port that is taken.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/net/http_server.h"
#include "services/dlna_http_server.h"
#include "services/dlna_soap.h"
#include "support/log_capture.h"
#include "support/loopback_client.h"
#include "support/test_support.h"

namespace pavonar::services {
namespace {

using json = nlohmann::ordered_json;
using namespace discovery;
using pavonar::test::LoopbackClient;
using pavonar::test::wait_until;

std::string status_of(const std::optional<LoopbackClient::Response>& response) {
  return response ? response->header.substr(9, 3) : "none";
}

std::string request(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                    const std::string& body) {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& line : headers) out += line + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

TEST(HttpServer, BoundsWhatAClientMaySend) {
  net::HttpServerLimits limits;
  limits.max_body_bytes = 1000;
  limits.max_header_fields = 20;
  limits.request_timeout = std::chrono::milliseconds(500);
  limits.max_connections = 4;
  net::HttpServer server(limits);
  std::atomic<int> handled{0};
  server.setHandler("NOTIFY", [&](const net::HttpServerRequest& r) {
    ++handled;
    return net::HttpServerResponse{200, "text/plain", r.target + " " + r.body, {}};
  });
  ASSERT_TRUE(server.start(0, nullptr, "127.0.0.1"));
  const uint16_t port = server.port();

  {
    LoopbackClient client(port);
    ASSERT_TRUE(client.send(request("NOTIFY", "/a?b", {}, "hello")));
    const auto answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "/a?b hello");
    // Kept alive: a second request on the same connection; refused, it ends the connection.
    ASSERT_TRUE(client.send(request("GET", "/", {}, "")));
    EXPECT_EQ(status_of(client.read_response()), "405");
    EXPECT_TRUE(client.closed_by_peer());
  }
  {
    LoopbackClient client(port);
    ASSERT_TRUE(client.send(request("NOTIFY", "/", {}, std::string(1001, 'x'))));
    EXPECT_EQ(status_of(client.read_response()), "413");
    EXPECT_TRUE(client.closed_by_peer());
  }
  {
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("X-Field-" + std::to_string(i) + ": 1");
    LoopbackClient client(port);
    ASSERT_TRUE(client.send(request("NOTIFY", "/", many, "")));
    EXPECT_EQ(status_of(client.read_response()), "431");
    EXPECT_TRUE(client.closed_by_peer());
  }
  {
    LoopbackClient client(port);
    ASSERT_TRUE(client.send("NOTIFY / HTTP/1.1\r\nHost: x\r\n" + std::string(9000, 'a') + ": b\r\n\r\n"));
    EXPECT_EQ(status_of(client.read_response()), "431");
  }
  // A silent client and one that trickles its request are both let go.
  {
    LoopbackClient silent(port);
    LoopbackClient slow(port);
    ASSERT_TRUE(slow.send("NOTIFY / HTTP/1.1\r\n"));
    EXPECT_TRUE(silent.closed_by_peer());
    EXPECT_TRUE(slow.closed_by_peer());
  }
  EXPECT_EQ(handled.load(), 1);

  // A stopped server takes nothing; the port can be had again.
  server.stop();
  EXPECT_FALSE(server.isRunning());
  EXPECT_EQ(server.port(), 0);
  EXPECT_TRUE(server.start(port, nullptr, "127.0.0.1"));
}

// At the bound a new connection takes the place of the one that has waited longest for a
// request, so that a sender with something to say always gets in; a handler may also end its
// connection with its answer.
TEST(HttpServer, AtItsConnectionBoundTheLongestIdleConnectionMakesRoom) {
  net::HttpServerLimits limits;
  limits.max_connections = 4;
  net::HttpServer server(limits);
  server.setHandler("GET", [](const net::HttpServerRequest& r) {
    net::HttpServerResponse answer{200, {}, "ok", {}};
    answer.close_connection = r.target == "/last";
    return answer;
  });
  ASSERT_TRUE(server.start(0, nullptr, "127.0.0.1"));
  std::vector<std::unique_ptr<LoopbackClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<LoopbackClient>(server.port()));
    // An answered request shows the connection was taken in before the next one comes.
    ASSERT_TRUE(held.back()->send(request("GET", "/", {}, "")));
    ASSERT_EQ(status_of(held.back()->read_response()), "200") << i;
  }
  LoopbackClient newcomer(server.port());
  ASSERT_TRUE(newcomer.send(request("GET", "/", {}, "")));
  EXPECT_EQ(status_of(newcomer.read_response()), "200");
  EXPECT_TRUE(held[0]->closed_by_peer());
  // The others were left alone.
  ASSERT_TRUE(held[1]->send(request("GET", "/last", {}, "")));
  EXPECT_EQ(status_of(held[1]->read_response()), "200");
  EXPECT_TRUE(held[1]->closed_by_peer());
}

TEST(HttpServer, AHandlerMayStopItsServerAndItsAnswerStillGoesOut) {
  net::HttpServer server;
  server.setHandler("GET", [&](const net::HttpServerRequest&) {
    server.stop();
    return net::HttpServerResponse{200, "text/plain", "once", {}};
  });
  ASSERT_TRUE(server.start(0, nullptr, "127.0.0.1"));
  const uint16_t port = server.port();
  LoopbackClient client(port);
  ASSERT_TRUE(client.send(request("GET", "/", {}, "")));
  const auto answer = client.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "once");
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_FALSE(server.isRunning());
  LoopbackClient late(port, std::chrono::milliseconds(500));
  EXPECT_FALSE(late.connected() && late.send(request("GET", "/", {}, "")) && late.read_response());
}

class EventReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    DLNAHTTPServer::setPortForTesting(0);
    receiver_ = DLNAHTTPServer::make();
    receiver_->start();
    ASSERT_TRUE(receiver_->isRunning());
    port_ = static_cast<uint16_t>(std::stoi(receiver_->getHostPath().substr(receiver_->getHostPath().rfind(':') + 1)));
  }
  void TearDown() override { DLNAHTTPServer::setPortForTesting(DLNAHTTPServer::kPort); }

  // A subscription for `target` whose events are collected.
  ServiceSubscriptionPtr follow(const std::string& target) {
    auto subscription = ServiceSubscription::subscriptionWithDelegate(nullptr, target, nullptr);
    subscription->addSuccess(std::make_shared<const SuccessBlock>([this](const ResponseObject& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }));
    receiver_->addSubscription(subscription);
    return subscription;
  }
  std::string notify(const std::string& path, const std::vector<std::string>& headers, const std::string& body) {
    LoopbackClient client(port_);
    client.send(request("NOTIFY", path, headers, body));
    return status_of(client.read_response());
  }
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  static std::string event_body(const std::string& state) {
    return R"(<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0"><e:property><LastChange>)" +
           dlna::xml_escape(R"(<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"><InstanceID val="0">)"
                            R"(<TransportState val=")" + state + R"("/></InstanceID></Event>)") +
           "</LastChange></e:property></e:propertyset>";
  }

  std::shared_ptr<DLNAHTTPServer> receiver_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<json> events_;
};

TEST_F(EventReceiver, TakesEventsOnlyForSubscriptionIdsItHolds) {
  auto transport = follow("http://192.168.1.30:49152/upnp/event/AVTransport1");
  EXPECT_TRUE(transport->isSubscribed());
  receiver_->holdSessionId("uuid:abc");
  const std::vector<std::string> gena = {"NT: upnp:event", "NTS: upnp:propchange", "SID: uuid:abc", "SEQ: 3"};

  EXPECT_EQ(notify("/upnp/event/AVTransport1", gena, event_body("PLAYING")), "200");
  ASSERT_TRUE(wait_until([&] { return events().size() == 1; }));
  EXPECT_EQ(events()[0]["Event"]["InstanceID"]["TransportState"]["val"], "PLAYING");

  // Another path, an empty body, an unreadable body: answered, nothing delivered.
  EXPECT_EQ(notify("/upnp/event/RenderingControl1", gena, event_body("STOPPED")), "200");
  EXPECT_EQ(notify("/upnp/event/AVTransport1", gena, ""), "200");
  EXPECT_EQ(notify("/upnp/event/AVTransport1", gena, "<html>"), "200");
  // Unknown or missing SID: 412; missing NT/NTS: 400; other methods: 405.
  EXPECT_EQ(notify("/upnp/event/AVTransport1", {"NT: upnp:event", "NTS: upnp:propchange", "SID: uuid:other", "SEQ: 0"},
                   event_body("PAUSED_PLAYBACK")),
            "412");
  EXPECT_EQ(notify("/upnp/event/AVTransport1", {"NT: upnp:event", "NTS: upnp:propchange"}, event_body("PAUSED")), "412");
  EXPECT_EQ(notify("/upnp/event/AVTransport1", {"SID: uuid:abc"}, event_body("PAUSED")), "400");
  {
    LoopbackClient client(port_);
    client.send(request("GET", "/upnp/event/AVTransport1", {}, ""));
    EXPECT_EQ(status_of(client.read_response()), "405");
  }

  // While a subscription's answer is on its way, its initial event (SEQ 0) is taken.
  receiver_->subscriptionRequestStarted();
  EXPECT_EQ(notify("/upnp/event/AVTransport1", {"NT: upnp:event", "NTS: upnp:propchange", "SID: uuid:new", "SEQ: 0"},
                   event_body("TRANSITIONING")),
            "200");
  EXPECT_EQ(notify("/upnp/event/AVTransport1", {"NT: upnp:event", "NTS: upnp:propchange", "SID: uuid:new", "SEQ: 1"},
                   event_body("TRANSITIONING")),
            "412");
  receiver_->subscriptionRequestEnded();

  // A released id is refused again; a removed subscription hears nothing more.
  receiver_->releaseSessionId("uuid:abc");
  EXPECT_EQ(notify("/upnp/event/AVTransport1", gena, event_body("STOPPED")), "412");
  receiver_->holdSessionId("uuid:abc");
  receiver_->removeSubscription(transport);
  EXPECT_FALSE(transport->isSubscribed());
  EXPECT_FALSE(receiver_->hasSubscriptions());
  EXPECT_EQ(notify("/upnp/event/AVTransport1", gena, event_body("STOPPED")), "200");

  pavonar::test::run_on_main([] {});  // every dispatched delivery has run
  pavonar::test::run_on_main([] {});
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1]["Event"]["InstanceID"]["TransportState"]["val"], "TRANSITIONING");
}

TEST_F(EventReceiver, StartBeginsAfreshAndTheHostPathNamesThisMachine) {
  follow("http://192.168.1.30:49152/upnp/event/AVTransport1");
  receiver_->holdSessionId("uuid:abc");
  ASSERT_TRUE(receiver_->hasSubscriptions());
  receiver_->start();
  EXPECT_TRUE(receiver_->isRunning());
  EXPECT_FALSE(receiver_->hasSubscriptions());
  const std::string host = receiver_->getHostPath();
  EXPECT_TRUE(host.starts_with("http://" + DLNAHTTPServer::getIPAddress() + ":")) << host;
  EXPECT_TRUE(host.ends_with("/"));
  // Toward a renderer: the address the route to it leaves from; a renderer address that is
  // not one keeps the machine's address.
  const std::string port = host.substr(host.rfind(':'));
  EXPECT_EQ(receiver_->getHostPath("127.0.0.1"), "http://127.0.0.1" + port);
  EXPECT_EQ(receiver_->getHostPath("127.8.9.10"), "http://127.0.0.1" + port);
  EXPECT_EQ(receiver_->getHostPath("tv.local"), host);
  EXPECT_EQ(DLNAHTTPServer::serviceSubscriptionKeyForURL("http://192.168.1.30:49152/upnp/event/AVTransport1?x=1"),
            "/upnp/event/AVTransport1?x=1");
}

TEST(EventReceiverPort, ATakenPortIsSaidOnceAndTheReceiverGoesOnWithoutEvents) {
  net::HttpServer holder;
  ASSERT_TRUE(holder.start(0));
  DLNAHTTPServer::setPortForTesting(holder.port());
  pavonar::test::LogCapture log;
  auto receiver = DLNAHTTPServer::make();
  receiver->start();
  DLNAHTTPServer::setPortForTesting(DLNAHTTPServer::kPort);
  EXPECT_FALSE(receiver->isRunning());
  int said = 0;
  for (const auto& line : log.lines()) said += line.find("DLNA event receiver: cannot listen on port") != std::string::npos;
  EXPECT_EQ(said, 1);
  receiver->addSubscription(ServiceSubscription::subscriptionWithDelegate(nullptr, std::string("http://h:1/e"), nullptr));
  EXPECT_TRUE(receiver->hasSubscriptions());
}

}  // namespace
}  // namespace pavonar::services
