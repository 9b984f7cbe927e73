// The event servers under a connection holder: tools/hostile-peer keeps more connections
// open than a server takes, from a loopback address of its own, and keeps sending requests
// that the server refuses. The one legitimate sender (a renderer with a subscription id the
// receiver holds; the paired TV) must still get its events through.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "netcast_test_support.h"
#include "platform/replaykit/child_process.h"
#include "services/dlna_http_server.h"
#include "services/dlna_soap.h"
#include "support/log_capture.h"
#include "support/loopback_client.h"

namespace pavonar::services {
namespace {

using pavonar::test::ChildProcess;
using pavonar::test::LoopbackClient;
using namespace std::chrono_literals;

// More than the servers' bound of 64 connections.
constexpr int kHeldConnections = 150;

// Holds `target` ("IP:PORT") from `source` with refused requests of `method`; ready once
// every held connection has been opened once.
std::unique_ptr<ChildProcess> hold(const std::string& target, const std::string& source, const std::string& method,
                                   const std::string& path, int connections = kHeldConnections) {
  auto holder = ChildProcess::spawn({"/usr/bin/python3", "-u",
                                     std::string(PAVONAR_SOURCE_DIR) + "/tools/hostile-peer/hostile-peer.py", "hold",
                                     "--target", target, "--source", source, "--connections",
                                     std::to_string(connections), "--method", method, "--path", path});
  if (holder && !pavonar::test::wait_until([&] { return holder->out().find("hostile-peer ready") != std::string::npos; }))
    return nullptr;
  return holder;
}

// How many of the holder's refused requests were answered with `status` so far.
int answered(ChildProcess& holder, const std::string& status) {
  const std::regex line("statuses=[^ \n]*\\b" + status + ":([0-9]+)");
  const std::string out = holder.out();
  int last = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    last = std::stoi((*it)[1]);
  return last;
}

// The last status line's count of refused requests answered so far.
int refused(ChildProcess& holder) {
  static const std::regex kLine("refused=([0-9]+)");
  const std::string out = holder.out();
  int last = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), kLine); it != std::sregex_iterator(); ++it)
    last = std::stoi((*it)[1]);
  return last;
}

class HeldEventServers : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3 for the hostile peer";
  }
};

TEST_F(HeldEventServers, TheRenderersEventsGetThroughTheDlnaReceiver) {
  DLNAHTTPServer::setPortForTesting(0);
  auto receiver = DLNAHTTPServer::make();
  receiver->start();
  DLNAHTTPServer::setPortForTesting(DLNAHTTPServer::kPort);
  ASSERT_TRUE(receiver->isRunning());
  const std::string host = receiver->getHostPath();
  const auto port = static_cast<uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));

  std::mutex mutex;
  int events = 0;
  auto subscription = ServiceSubscription::subscriptionWithDelegate(
      nullptr, std::string("http://127.0.0.1:49152/upnp/event/AVTransport1"), nullptr);
  subscription->addSuccess(std::make_shared<const SuccessBlock>([&](const ResponseObject&) {
    std::lock_guard lock(mutex);
    ++events;
  }));
  receiver->addSubscription(subscription);
  receiver->holdSessionId("uuid:renderer");

  // Unknown subscription ids: every one refused with 412.
  auto holder = hold("127.0.0.1:" + std::to_string(port), test::unique_loopback_address(), "NOTIFY",
                     "/upnp/event/AVTransport1");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(pavonar::test::wait_until([&] { return refused(*holder) >= 5; })) << holder->out();

  const std::string body =
      R"(<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0"><e:property><LastChange>)" +
      dlna::xml_escape(R"(<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"><InstanceID val="0">)"
                       R"(<TransportState val="PLAYING"/></InstanceID></Event>)") +
      "</LastChange></e:property></e:propertyset>";
  for (int seq = 1; seq <= 5; ++seq) {
    LoopbackClient renderer(port);
    ASSERT_TRUE(renderer.send("NOTIFY /upnp/event/AVTransport1 HTTP/1.1\r\nHost: 127.0.0.1\r\nNT: upnp:event\r\n"
                              "NTS: upnp:propchange\r\nSID: uuid:renderer\r\nSEQ: " + std::to_string(seq) +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    const auto answer = renderer.read_response();
    ASSERT_TRUE(answer) << "event " << seq;
    EXPECT_EQ(answer->header.substr(9, 3), "200");
  }
  EXPECT_TRUE(pavonar::test::wait_until([&] {
    std::lock_guard lock(mutex);
    return events == 5;
  }));
  EXPECT_NE(holder->out().find("statuses=412:"), std::string::npos) << holder->out();
  holder->signal(SIGTERM);
  EXPECT_EQ(holder->exit_code(10s), 0);
  receiver->stop();
}

TEST_F(HeldEventServers, ThePairedTvsEventsGetThroughTheNetcastEventServer) {
  test::NetcastBench tv;
  ASSERT_TRUE(tv.sim);
  ASSERT_TRUE(tv.pair());
  std::mutex mutex;
  std::vector<std::string> channels;
  pavonar::test::run_on_main([&] {
    tv.service->subscribeCurrentChannelWithSuccess(
        [&](const ChannelInfoPtr& channel) {
          std::lock_guard lock(mutex);
          channels.push_back(channel->number.value_or(""));
        },
        nullptr);
  });
  const auto seen = [&](std::size_t n) {
    return pavonar::test::wait_until([&] {
      std::lock_guard lock(mutex);
      return channels.size() >= n;
    });
  };
  ASSERT_TRUE(seen(1));  // the subscription's first query

  // Events from another address than the TV's: answered and dropped, their connection closed.
  auto holder = hold(tv.phone + ":8080", test::unique_loopback_address(), "POST", "/udap/api/event");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(pavonar::test::wait_until([&] { return refused(*holder) >= 5; })) << holder->out();

  for (std::size_t n = 2; n <= 4; ++n) {
    const auto outcome = test::await_outcome<ResponseObject>(
        [&](auto ok, auto fail) { tv.service->channelUpWithSuccess(ok, fail); });
    EXPECT_TRUE(outcome.value);
    ASSERT_TRUE(seen(n)) << "event " << n;
  }
  EXPECT_TRUE(tv.sim->logged("event ChannelChanged -> 200"));
  for (const auto& line : tv.sim->lines()) EXPECT_FALSE(line.starts_with("event ChannelChanged failed")) << line;
  holder->signal(SIGTERM);
  EXPECT_EQ(holder->exit_code(10s), 0);
  EXPECT_EQ(tv.sim->stop(), 0);
}

// Posts from strangers, one after another: each is answered and dropped, and one log line
// says so for the lot, so that a flood of them cannot fill the log.
TEST_F(HeldEventServers, PostsFromOtherAddressesThanTheTvsGetOneLogLine) {
  test::NetcastBench tv;
  ASSERT_TRUE(tv.sim);
  ASSERT_TRUE(tv.pair());
  pavonar::test::LogCapture log;
  auto stranger = hold(tv.phone + ":8080", test::unique_loopback_address(), "POST", "/udap/api/event", 1);
  ASSERT_TRUE(stranger);
  ASSERT_TRUE(pavonar::test::wait_until([&] { return answered(*stranger, "200") >= 5; })) << stranger->out();
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("not the paired TV") != std::string::npos; }),
            1);
  stranger->signal(SIGTERM);
  EXPECT_EQ(stranger->exit_code(10s), 0);
  EXPECT_EQ(tv.sim->stop(), 0);
}

}  // namespace
}  // namespace pavonar::services
