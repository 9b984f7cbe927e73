/*
 * Gives a web-app session its behaviour: operations that need a web-app protocol are refused
 * through one shared helper, which runs the failure block before the method returns and leaves the
 * success block uncalled. Play, pause, stop, rewind and fast-forward instead look up the media
 * control of the session's service on each call and hand both blocks to it. The service is held
 * weakly, so these commands start to fail with "not supported" once it is gone.
 */
#include "discovery/web_app_session.h"

#include "discovery/tellmark_error.h"

namespace pavonar::discovery {

std::shared_ptr<WebAppSession> WebAppSession::initWithLaunchSession(LaunchSessionPtr launchSession,
                                                                    const DeviceServicePtr& service) {
  // The private constructor is out of reach for std::make_shared, hence the explicit new. The
  // object must be owned by a shared_ptr, because mediaPlayer() and mediaControl() call
  // shared_from_this().
  auto session = std::shared_ptr<WebAppSession>(new WebAppSession());
  session->launchSession_ = std::move(launchSession);
  session->service_ = service;
  return session;
}

std::shared_ptr<WebAppSession> WebAppSession::initWithJSONObject(const nlohmann::ordered_json&) { return nullptr; }

nlohmann::ordered_json WebAppSession::toJSONObject() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (launchSession_) object["launchSession"] = launchSession_->toJSONObject();
  // The locked pointer keeps the service alive while its description and name are read. If the
  // service is gone, or has no description or no name, the key is left out rather than written as
  // null.
  if (const auto service = service_.lock(); service && service->serviceDescription()) {
    if (const auto name = service->serviceName()) object["serviceName"] = *name;
  }
  return object;
}

// An empty block is accepted and simply not called, so the methods below pass theirs on unchecked.
void WebAppSession::sendNotSupportedFailure(const FailureBlock& failure) { fail_with(failure, TellmarkErrorNotSupported); }

// The -1 is a value inside the optional, so a test for presence succeeds; callers must compare the
// number. The command's own blocks are not called here either.
std::optional<int32_t> WebAppSession::sendCommand(const ServiceCommandPtr&, const ResponseObject&, const Text&) {
  return -1;
}
std::optional<int32_t> WebAppSession::sendAsync(const std::shared_ptr<ServiceAsyncCommand>&, const ResponseObject&,
                                                const Text&) {
  return -1;
}
std::optional<int32_t> WebAppSession::sendSubscription(const ServiceSubscriptionPtr&, int32_t, const ResponseObject&,
                                                       const Text&, int32_t) {
  return -1;
}

// The failure block has already run when the null subscription comes back, so a caller must not
// use the result unchecked.
ServiceSubscriptionPtr WebAppSession::subscribeWebAppStatus(WebAppStatusBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
  return nullptr;
}
void WebAppSession::connectWithSuccess(SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
void WebAppSession::joinWithSuccess(SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
void WebAppSession::sendText(const std::string&, SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
void WebAppSession::sendJSON(const nlohmann::ordered_json&, SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
void WebAppSession::pinWebApp(const std::string&, SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
void WebAppSession::unPinWebApp(const std::string&, SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
void WebAppSession::isWebAppPinned(const std::string&, BoolSuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
ServiceSubscriptionPtr WebAppSession::subscribeIsWebAppPinned(const std::string&, BoolSuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
  return nullptr;
}
void WebAppSession::closeWithSuccess(SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }

void WebAppSession::displayImage(const Text&, const Text&, const Text&, const Text&, const Text&,
                                 MediaPlayerDisplaySuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
}
// The overloads that take a MediaInfo do not read it, so a null one ends in the same failure.
void WebAppSession::displayImage(const MediaInfoPtr&, MediaPlayerDisplaySuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
}
void WebAppSession::displayImageWithMediaInfo(const MediaInfoPtr&, MediaPlayerSuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
}
void WebAppSession::playMedia(const Text&, const Text&, const Text&, const Text&, const Text&, bool,
                              MediaPlayerDisplaySuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
}
void WebAppSession::playMedia(const MediaInfoPtr&, bool, MediaPlayerDisplaySuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
}
void WebAppSession::playMediaWithMediaInfo(const MediaInfoPtr&, bool, MediaPlayerSuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
}
void WebAppSession::closeMedia(const LaunchSessionPtr&, SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }

// The cast yields null both when the service has been destroyed and when it does not implement
// MediaControl, so one test covers both cases. The returned pointer shares ownership, which keeps
// the control alive for the duration of the forwarded call.
std::shared_ptr<MediaControl> WebAppSession::serviceMediaControl() const {
  const auto control = std::dynamic_pointer_cast<MediaControl>(service_.lock());
  return control ? control->mediaControl() : nullptr;
}

// Defines one forwarding method per command. The blocks are moved only on the path that returns,
// so the failure block is still intact when there is no control and the refusal below needs it.
#define PASS_ON(method)                                                      \
  void WebAppSession::method(SuccessBlock success, FailureBlock failure) {   \
    if (const auto control = serviceMediaControl()) {                        \
      return control->method(std::move(success), std::move(failure));       \
    }                                                                        \
    sendNotSupportedFailure(failure);                                        \
  }
// Each name must exist in both classes with the same two block parameters, as the macro uses it
// for the definition and for the forwarded call.
PASS_ON(playWithSuccess)
PASS_ON(pauseWithSuccess)
PASS_ON(stopWithSuccess)
PASS_ON(rewindWithSuccess)
PASS_ON(fastForwardWithSuccess)
#undef PASS_ON

void WebAppSession::seek(double, SuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
// These queries, like seek, are refused even when the service has a media control; nothing is
// forwarded.
void WebAppSession::getPlayStateWithSuccess(MediaPlayStateSuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
void WebAppSession::getDurationWithSuccess(MediaDurationSuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
void WebAppSession::getPositionWithSuccess(MediaPositionSuccessBlock, FailureBlock f) { sendNotSupportedFailure(f); }
ServiceSubscriptionPtr WebAppSession::subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
  return nullptr;
}
// The null result means there is nothing to unsubscribe later.
ServiceSubscriptionPtr WebAppSession::subscribeMediaInfoWithSuccess(SuccessBlock, FailureBlock f) {
  sendNotSupportedFailure(f);
  return nullptr;
}

}  // namespace pavonar::discovery
