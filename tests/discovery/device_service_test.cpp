// The service base: capabilities, closing sessions, the stored form, and the watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "discovery/device_service.h"
#include "discovery/device_service_reachability.h"
#include "discovery/tellmark_error.h"
#include "fake_service.h"
#include "platform/foundation/scripted_http_server.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using test::FakeService;
using test::RecordingDeviceDelegate;

TEST(DeviceService, CapabilityQueriesAndWildcards) {
  auto service = FakeService::make("Fake");
  service->setCapabilities({"MediaControl.Play", "MediaPlayer.Close", "Launcher.App"});
  EXPECT_TRUE(service->hasCapability("MediaControl.Any"));
  EXPECT_TRUE(service->hasCapability("Media.Any"));
  EXPECT_TRUE(service->hasCapability("Player.Any"));  // a substring, not only a prefix
  EXPECT_FALSE(service->hasCapability("Volume.Any"));
  EXPECT_FALSE(service->hasCapability("Launcher"));
  EXPECT_TRUE(service->hasCapabilities({}));
  EXPECT_FALSE(service->hasAnyCapability({}));
  EXPECT_TRUE(service->hasAnyCapability({"Nope", "Launcher.App"}));
  EXPECT_FALSE(service->hasCapabilities({"Nope", "Launcher.App"}));
}

TEST(DeviceService, ChangesReachTheDelegate) {
  auto device = ConnectableDevice::make();
  auto delegate = std::make_shared<RecordingDeviceDelegate>();
  auto service = FakeService::make("Fake");
  pavonar::test::run_on_main([&] {
    device->addService(service);
    device->setDelegate(delegate);
  });
  // The same list again still sends one report, with two empty lists, on the main queue.
  pavonar::test::run_on_main([&] { service->setCapabilities(service->capabilities()); });
  ASSERT_TRUE(pavonar::test::wait_until([&] { return delegate->capability_changes().size() == 1; }));
  EXPECT_EQ(delegate->capability_changes()[0], (std::pair<CapabilityList, CapabilityList>{}));

  // Added names are reported as given, the skipped ones included.
  pavonar::test::run_on_main([&] { service->addCapabilities({"KeyControl.Down", "KeyControl.Down", ""}); });
  EXPECT_EQ(service->capabilities(), (CapabilityList{"KeyControl.Up", "KeyControl.Home", "KeyControl.Down"}));
  ASSERT_TRUE(pavonar::test::wait_until([&] { return delegate->capability_changes().size() == 2; }));
  EXPECT_EQ(delegate->capability_changes()[1].first, (CapabilityList{"KeyControl.Down", "KeyControl.Down", ""}));

  pavonar::test::run_on_main([&] { service->removeCapability("KeyControl.Up"); });
  EXPECT_FALSE(service->hasCapability("KeyControl.Up"));
}

TEST(DeviceService, CloseLaunchSessionByType) {
  auto service = FakeService::make("Fake");
  std::vector<std::string> messages;
  int successes = 0;
  const FailureBlock failure = [&](const ErrorPtr& e) { messages.push_back(e->localized_description()); };
  const SuccessBlock success = [&](const ResponseObject&) { ++successes; };

  service->closeLaunchSession(nullptr, success, failure);
  auto session = LaunchSession::launchSessionForAppId(std::string("dev"));
  service->closeLaunchSession(session, success, failure);
  session->setService(service);
  service->closeLaunchSession(session, success, failure);  // type 0
  session->setSessionType(LaunchSessionTypeApp);
  service->closeLaunchSession(session, success, failure);  // not a launcher: silent
  session->setSessionType(5);
  service->closeLaunchSession(session, success, nullptr);  // no failure block: nothing

  EXPECT_EQ(successes, 0);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "A generic error occured: You must provice a valid LaunchSession object",
                          "A generic error occured: This LaunchSession does not have an associated DeviceService",
                          "A generic error occured: This DeviceService does not know how to close this LaunchSession",
                      }));
}

TEST(DeviceService, StoredForm) {
  auto bare = DeviceService::deviceServiceWithClass(DeviceService::deviceServiceClass(), nullptr);
  EXPECT_EQ(bare->toJSONObject(), (nlohmann::ordered_json{{"class", "DeviceService"}}));
  EXPECT_FALSE(bare->serviceName());

  const auto stored = nlohmann::ordered_json::parse(
      R"({"class": "DeviceService", "config": {"class": "ServiceConfig", "UUID": "u", "connected": true},
          "description": {"serviceId": "Roku", "address": "10.0.0.2", "UUID": "u"}})");
  const auto read = DeviceService::deviceServiceWithJSONObject(stored);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->serviceName(), "Roku");
  EXPECT_TRUE(read->serviceConfig()->wasConnected());
  for (const char* text : {R"({"class": ""})", R"({"class": null})", R"({"class": "Nope"})", R"({})"}) {
    EXPECT_EQ(DeviceService::deviceServiceWithJSONObject(nlohmann::ordered_json::parse(text)), nullptr) << text;
  }
}

// Counts loss reports on the main queue.
struct LossCounter : DeviceServiceReachabilityDelegate {
  std::atomic<int> losses{0};
  std::atomic<bool> on_main{false};
  void didLoseReachability(const std::shared_ptr<DeviceServiceReachability>& watchdog) override {
    on_main = dispatch::is_main_thread();
    EXPECT_FALSE(watchdog->running());
    ++losses;
  }
};

class Reachability : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceServiceReachability::setTimingForTesting(std::chrono::milliseconds(100), std::chrono::milliseconds(500));
  }
  void TearDown() override {
    DeviceServiceReachability::setTimingForTesting(std::chrono::seconds(30), std::chrono::seconds(10));
  }
};

TEST_F(Reachability, AnyHttpAnswerKeepsItRunning) {
  // A refusal and an authentication challenge are answers all the same: the device is there.
  const std::pair<const char*, pavonar::test::ScriptedReply> answers[] = {
      {"not found", pavonar::test::ScriptedReply::http(404)},
      {"challenge",
       pavonar::test::ScriptedReply::http(401, {}, {"WWW-Authenticate: Digest realm=\"tv\", nonce=\"1\""})},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    pavonar::test::ScriptedHttpServer server([answer = answer](const auto&) { return answer; });
    auto watchdog = DeviceServiceReachability::reachabilityWithTargetURL(server.url("/"));
    auto counter = std::make_shared<LossCounter>();
    watchdog->setDelegate(counter);
    pavonar::test::run_on_main([&] { watchdog->start(); });
    // The first probe goes out at once, the next after one interval.
    ASSERT_TRUE(pavonar::test::wait_until([&] { return server.received().size() >= 3; }));
    EXPECT_EQ(server.received()[0].method, "GET");
    pavonar::test::run_on_main([] {});  // the losses a probe reported have run
    EXPECT_TRUE(watchdog->running());
    EXPECT_EQ(counter->losses.load(), 0);
    pavonar::test::run_on_main([&] {
      watchdog->stop();
      watchdog->stop();  // stopping a stopped watchdog does nothing
    });
    EXPECT_FALSE(watchdog->running());
  }
}

TEST_F(Reachability, TransportFailureIsReportedOnceOnMain) {
  // A refused connection, and a host that accepts but never answers (lost at the time-out).
  pavonar::test::ScriptedHttpServer silent([](const auto&) { return pavonar::test::ScriptedReply::none(); });
  for (const auto& url : {"http://127.0.0.1:" + std::to_string(pavonar::test::closed_port()) + "/", silent.url("/")}) {
    SCOPED_TRACE(url);
    auto watchdog = DeviceServiceReachability::reachabilityWithTargetURL(url);
    auto counter = std::make_shared<LossCounter>();
    watchdog->setDelegate(counter);
    pavonar::test::run_on_main([&] { watchdog->start(); });
    ASSERT_TRUE(pavonar::test::wait_until([&] { return counter->losses.load() == 1; }));
    EXPECT_TRUE(counter->on_main.load());
    EXPECT_FALSE(watchdog->running());
  }
}

TEST_F(Reachability, ProbeThatCompletesAfterStopReportsNothing) {
  pavonar::test::ScriptedHttpServer silent([](const auto&) { return pavonar::test::ScriptedReply::none(); });
  auto watchdog = DeviceServiceReachability::reachabilityWithTargetURL(silent.url("/"));
  auto counter = std::make_shared<LossCounter>();
  watchdog->setDelegate(counter);
  pavonar::test::run_on_main([&] { watchdog->start(); });
  ASSERT_TRUE(pavonar::test::wait_until([&] { return !silent.received().empty(); }));
  pavonar::test::run_on_main([&] { watchdog->stop(); });
  // The probe times out after 500 ms; wait past it.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(counter->losses.load(), 0);
}

}  // namespace
}  // namespace pavonar::discovery
