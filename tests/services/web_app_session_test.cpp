// The web-app session base: the playback commands reach the service's media control (a
// Roku here, through roku-sim), everything else is "not supported".

#include <gtest/gtest.h>

#include "discovery/tellmark_error.h"
#include "discovery/web_app_session.h"
#include "roku_test_support.h"

namespace pavonar::services {
namespace {

using test::await_outcome;

// Each call builds a new launch session. The JSON checks below compare one built here with the one
// the session holds, so they depend on equal content, not on the same object.
LaunchSessionPtr web_app_launch() {
  auto launch = LaunchSession::launchSessionForAppId(std::string("web.app"));
  launch->setSessionType(LaunchSessionTypeWebApp);
  return launch;
}

TEST(WebAppSession, PlaybackGoesToTheServiceAndStopsWithIt) {
  auto roku = test::start_sim();
  ASSERT_TRUE(roku);
  auto service = test::roku_service_for(roku->address());
  auto session = WebAppSession::initWithLaunchSession(web_app_launch(), service);
  EXPECT_EQ(session->mediaControlPriority(), 25);
  // The session offers itself as the media control, not the service's, so callers go through it
  // and it passes the command on.
  EXPECT_EQ(session->mediaControl(), std::static_pointer_cast<MediaControl>(session));

  // The command travels from the session to the service's media control and on to the Roku as a
  // Play key press.
  ASSERT_TRUE(await_outcome<ResponseObject>([&](auto ok, auto fail) { session->playWithSuccess(ok, fail); }).value);
  EXPECT_TRUE(roku->wait_for_line("^keypress Play$"));
  EXPECT_EQ(session->toJSONObject(), (nlohmann::ordered_json{{"launchSession", web_app_launch()->toJSONObject()},
                                                            {"serviceName", "Roku"}}));

  // The session does not keep the service alive. Once the test lets go of its pointer, the
  // playback commands have nowhere to go and the service name drops out of the JSON.
  service.reset();
  for (auto command : {&WebAppSession::playWithSuccess, &WebAppSession::pauseWithSuccess,
                       &WebAppSession::stopWithSuccess, &WebAppSession::rewindWithSuccess,
                       &WebAppSession::fastForwardWithSuccess}) {
    // A new error for each command, so that one left by the previous round cannot satisfy the
    // check. It is read without waiting, as the failure block runs inside the call.
    ErrorPtr error;
    ((*session).*command)(nullptr, [&](const ErrorPtr& e) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), TellmarkErrorNotSupported);
  }
  EXPECT_EQ(session->toJSONObject(), (nlohmann::ordered_json{{"launchSession", web_app_launch()->toJSONObject()}}));
  // With neither a launch session nor a service left, the JSON is an empty object, not null.
  session->setLaunchSession(nullptr);
  EXPECT_EQ(session->toJSONObject(), nlohmann::ordered_json::object());
}

TEST(WebAppSession, EverythingElseIsNotSupported) {
  auto session = WebAppSession::initWithLaunchSession(web_app_launch(), nullptr);
  // The base class does not restore a session from its own JSON; it returns null.
  EXPECT_FALSE(WebAppSession::initWithJSONObject(session->toJSONObject()));
  int failures = 0;
  bool succeeded = false;
  const FailureBlock failure = [&](const ErrorPtr& e) {
    ++failures;
    EXPECT_EQ(e->localized_description(), "This feature is not supported.");
  };
  const SuccessBlock success = [&](const ResponseObject&) { succeeded = true; };
  // A refused subscription shows up twice: the call returns null and the failure block runs too.
  EXPECT_FALSE(session->subscribePlayStateWithSuccess([&](int32_t) { succeeded = true; }, failure));
  EXPECT_FALSE(session->subscribeMediaInfoWithSuccess(success, failure));
  EXPECT_FALSE(session->subscribeWebAppStatus([&](int32_t) { succeeded = true; }, failure));
  EXPECT_FALSE(session->subscribeIsWebAppPinned("a", [&](bool) { succeeded = true; }, failure));
  session->connectWithSuccess(success, failure);
  session->joinWithSuccess(success, failure);
  session->sendText("hi", success, failure);
  session->sendJSON({{"a", 1}}, success, failure);
  session->pinWebApp("a", success, failure);
  session->unPinWebApp("a", success, failure);
  session->isWebAppPinned("a", [&](bool) { succeeded = true; }, failure);
  session->closeWithSuccess(success, failure);
  session->displayImageWithMediaInfo(MediaInfo::initWithURL("http://h/p.jpg", "image/jpeg"),
                                     [&](const MediaLaunchObjectPtr&) { succeeded = true; }, failure);
  session->playMedia(MediaInfo::initWithURL("http://h/v.mp4", "video/mp4"), false,
                     [&](const LaunchSessionPtr&, const std::shared_ptr<MediaControl>&) { succeeded = true; }, failure);
  session->closeMedia(nullptr, success, failure);
  session->seek(1, success, failure);
  session->getPlayStateWithSuccess([&](int32_t) { succeeded = true; }, failure);
  session->getDurationWithSuccess([&](double) { succeeded = true; }, failure);
  session->getPositionWithSuccess([&](double) { succeeded = true; }, failure);
  // Four subscriptions and fifteen other calls make nineteen, so each failure block ran exactly
  // once. The count is read straight away because the blocks run before the calls return.
  EXPECT_EQ(failures, 19);
  EXPECT_FALSE(succeeded);
  // Without a failure block nothing happens; commands are never sent.
  session->connectWithSuccess(success, nullptr);
  EXPECT_EQ(session->sendCommand(nullptr, nullptr, std::nullopt), -1);
  EXPECT_EQ(session->sendSubscription(nullptr, 1, nullptr, std::nullopt, -1), -1);
}

}  // namespace
}  // namespace pavonar::services
