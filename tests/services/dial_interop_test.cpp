// The DIAL service against a DIAL server this project did not write (peer-dial, started by
// tools/test-peers/dial-server.js): the application URL from its description, the app probe,
// launching with parameters, app state and stopping.
#include <gtest/gtest.h>

#include "discovery/tellmark_error.h"
#include "platform/foundation/url_loading.h"
#include "roku_test_support.h"
#include "services/dial_service.h"
#include "support/dial_server_process.h"

namespace pavonar::services {
namespace {

using pavonar::test::DialServerProcess;
using test::await_outcome;

// The service as discovery makes it: the description is fetched, and its answer's headers
// travel with the description.
std::shared_ptr<DIALService> service_for(const DialServerProcess& tv) {
  foundation::URLRequest request;
  request.url = tv.description_url();
  const auto fetched = foundation::url_loading::send_sync(request);
  EXPECT_FALSE(fetched.error);
  HeaderMap headers;
  if (fetched.response) {
    for (const auto& [name, value] : fetched.response->all_header_fields) headers.emplace(name, value);
  }
  auto description = ServiceDescription::descriptionWithAddress(tv.address(), std::string("uuid:dial-test"));
  description->setServiceId(std::string("DIAL"));
  description->setCommandURL(tv.description_url());
  description->setLocationResponseHeaders(headers);
  auto service = std::static_pointer_cast<DIALService>(DeviceService::deviceServiceWithClass(
      DIALService::serviceClass(), ServiceConfig::initWithServiceDescription(*description)));
  pavonar::test::run_on_main([&] { service->setServiceDescription(description); });
  return service;
}

std::optional<std::pair<bool, bool>> app_state(const std::shared_ptr<DIALService>& service,
                                               const LaunchSessionPtr& session) {
  return await_outcome<std::pair<bool, bool>>([&](auto ok, auto fail) {
           service->getAppState(session, [ok](bool running, bool visible) { ok(std::pair{running, visible}); }, fail);
         }).value;
}

TEST(DIALInterop, ProbeLaunchStateAndStopOnPeerDial) {
  if (const auto missing = DialServerProcess::missing()) GTEST_SKIP() << *missing;
  auto tv = DialServerProcess::start({"--app", "YouTube", "--app", "Netflix"});
  ASSERT_TRUE(tv);
  auto service = service_for(*tv);
  EXPECT_EQ(service->serviceDescription()->commandURL(), tv->url("/apps"));

  // The probe: the two apps the server has, and not the third.
  EXPECT_TRUE(pavonar::test::wait_until([&] {
    return service->hasCapabilities({"Launcher.YouTube", "Launcher.YouTube.Params", "Launcher.Netflix",
                                     "Launcher.Netflix.Params"});
  }));
  EXPECT_FALSE(service->hasCapability("Launcher.Amazon"));

  // A stopped app starts with the parameters as its body; the session names the instance.
  const auto started = await_outcome<LaunchSessionPtr>(
      [&](auto ok, auto fail) { service->launchYouTube(std::string("abc"), 12.5f, ok, fail); });
  ASSERT_TRUE(started.value) << (started.error ? started.error->localized_description() : "no answer");
  const auto session = *started.value;
  EXPECT_EQ(session->sessionId(), tv->url("/apps/YouTube/run1"));
  EXPECT_TRUE(tv->wait_for_line("^launch YouTube pairingCode=[0-9a-f-]{36}&v=abc&t=12\\.5$"));
  EXPECT_EQ(app_state(service, session), (std::pair{true, true}));

  // A running app takes a second launch; the server answers 200, so no new instance.
  const auto again = await_outcome<LaunchSessionPtr>(
      [&](auto ok, auto fail) { service->launchApp(std::string("YouTube"), ok, fail); });
  ASSERT_TRUE(again.value);
  EXPECT_FALSE((*again.value)->sessionId());
  EXPECT_TRUE(tv->wait_for_line("^launch YouTube -$"));

  // Stopping deletes the instance.
  EXPECT_TRUE(await_outcome<ResponseObject>([&](auto ok, auto fail) { service->closeApp(session, ok, fail); }).value);
  EXPECT_TRUE(tv->wait_for_line("^stop YouTube run1$"));
  EXPECT_EQ(app_state(service, session), (std::pair{false, false}));

  // A JSON body for the other app; an app the server does not have is refused by the state
  // request before anything is launched.
  EXPECT_TRUE(await_outcome<LaunchSessionPtr>(
                  [&](auto ok, auto fail) { service->launchNetflix(std::string("70136120"), ok, fail); })
                  .value);
  EXPECT_TRUE(tv->wait_for_line(R"(^launch Netflix \{"v":"70136120"\}$)"));
  const auto unknown =
      await_outcome<LaunchSessionPtr>([&](auto ok, auto fail) { service->launchApp(std::string("Amazon"), ok, fail); });
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->localized_description(), "A generic error occured: Could not find requested application");
  EXPECT_FALSE(tv->wait_for_line("^launch Amazon", std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace pavonar::services
