#include "services/roku_service.h"

#include <atomic>

#include "discovery/tellmark_error.h"
#include "discovery/tellmark_util.h"
#include "discovery/url_text.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/text_segments.h"
#include "platform/foundation/url_loading.h"
#include "services/ecp_key.h"

namespace pavonar::services {
namespace {

constexpr uint64_t kRokuPort = 8060;
std::atomic<std::chrono::milliseconds::rep> roku_request_timeout_ms{6'000};
// A whole command may take this many idle time-outs (18 s at the usual 6 s), however
// steadily its answer trickles in.
constexpr double kDeadlineFactor = 3;

}  // namespace

const DeviceServiceClass& RokuService::serviceClass() {
  static const DeviceServiceClass cls = [] {
    DeviceServiceClass c{"RokuService", [] { return allocate_service<RokuService>(); }, &RokuService::discoveryParameters};
    DeviceService::registerServiceClass(c);
    return c;
  }();
  return cls;
}

nlohmann::ordered_json RokuService::discoveryParameters() {
  return {{"serviceId", "Roku"}, {"ssdp", {{"filter", "roku:ecp"}}}};
}

void RokuService::setRequestTimeoutForTesting(std::chrono::milliseconds timeout) {
  roku_request_timeout_ms.store(timeout.count());
}

std::shared_ptr<RokuService> RokuService::self() {
  return std::static_pointer_cast<RokuService>(shared_from_this());
}

void RokuService::updateCapabilities() {
  setCapabilities({
      capability::kLauncherAppList, capability::kLauncherApp, capability::kLauncherAppParams,
      capability::kLauncherAppStore, capability::kLauncherAppStoreParams, capability::kLauncherAppClose,
      capability::kMediaPlayerDisplayImage, capability::kMediaPlayerPlayVideo, capability::kMediaPlayerPlayAudio,
      capability::kMediaPlayerClose, capability::kMediaPlayerMetaDataTitle, capability::kMediaControlPlay,
      capability::kMediaControlPause, capability::kMediaControlRewind, capability::kMediaControlFastForward,
      capability::kTextInputControlSendText, capability::kTextInputControlSendEnter,
      capability::kTextInputControlSendDelete, capability::kKeyControlUp, capability::kKeyControlDown,
      capability::kKeyControlLeft, capability::kKeyControlRight, capability::kKeyControlOK, capability::kKeyControlBack,
      capability::kKeyControlHome, capability::kKeyControlSendKeyCode,
  });
}

void RokuService::setServiceDescription(const ServiceDescriptionPtr& description) {
  DeviceService::setServiceDescription(description);
  if (!description) return;
  description->setPort(kRokuPort);
  description->setCommandURL(url_from_text("http://" + description->address().value_or("") + ":" +
                                           std::to_string(kRokuPort)));
  probeForApps();
}

std::string RokuService::commandURLText() const {
  const auto description = serviceDescription();
  return description && description->commandURL() ? *description->commandURL() : std::string();
}

std::string RokuService::reachabilityURL() const {
  const auto description = serviceDescription();
  return "http://" + (description ? description->address().value_or("") : std::string()) + ":" +
         std::to_string(description ? description->port() : kRokuPort) + "/";
}

std::optional<int32_t> RokuService::sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                                const Text& url) {
  foundation::URLRequest request;
  request.url = url.value_or("");
  request.cache_policy = foundation::URLCachePolicy::reload_ignoring_local_cache_data;
  request.timeout_interval = static_cast<double>(roku_request_timeout_ms.load()) / 1000.0;
  // A Roku that trickles its answer must not hold a command for longer than this, and it
  // must not send our commands to another host.
  request.deadline_interval = request.timeout_interval * kDeadlineFactor;
  request.same_host_redirects_only = true;
  request.set_value("text/plain;charset=\"utf-8\"", "Content-Type");
  if (!payload.is_null()) {
    request.http_method = "POST";
    request.body = payload.dump();
    request.set_value(std::to_string(request.body.size()), "Content-Length");
  } else if (command->HTTPMethod() == "POST") {
    request.http_method = "POST";
  } else {
    request.http_method = "GET";
    request.set_value("0", "Content-Length");
  }
  // The command stays alive until its completion has run.
  foundation::url_loading::send_async(
      std::move(request), dispatch::main_queue(),
      [command](foundation::HTTPURLResponsePtr response, foundation::DataPtr data, foundation::ErrorPtr error) {
        if (error) {
          if (const auto& failure = command->callbackError()) {
            dispatch::dispatch_on_main([failure, error] { failure(error); });
          }
          return;
        }
        const long status = response ? response->status_code : 0;
        if (status < 200 || status > 299) {
          fail_with(command->callbackError(), TellmarkErrorApi);
          return;
        }
        if (const auto& success = command->callbackComplete()) {
          std::string text = data ? std::string(data->begin(), data->end()) : std::string();
          dispatch::dispatch_on_main([success, text = std::move(text)] { success(ResponseObject(text)); });
        }
      });
  return 0;
}

void RokuService::send(const std::string& url, const std::string& method, SuccessBlock success, FailureBlock failure) {
  auto command = ServiceCommand::commandWithDelegate(self(), url, nullptr);
  if (method != "POST") command->setHTTPMethod(method);
  command->setCallbackComplete(std::move(success));
  command->setCallbackError(std::move(failure));
  command->send();
}

void RokuService::sendKeyPress(const std::string& keyName, SuccessBlock success, FailureBlock failure) {
  const auto url = url_by_appending_path_component(url_by_appending_path_component(commandURLText(), "keypress"),
                                                    keyName);
  send(url, "POST", std::move(success), std::move(failure));
}

void RokuService::sendKeyCode(uint64_t keyCode, SuccessBlock success, FailureBlock failure) {
  const auto name = ecp_key_name(keyCode);
  if (!name) return fail_with(failure, TellmarkErrorArgument);
  sendKeyPress(std::string(*name), std::move(success), std::move(failure));
}

std::shared_ptr<KeyControl> RokuService::keyControl() { return self(); }
void RokuService::upWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyUp, std::move(s), std::move(f)); }
void RokuService::downWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyDown, std::move(s), std::move(f)); }
void RokuService::leftWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyLeft, std::move(s), std::move(f)); }
void RokuService::rightWithSuccess(SuccessBlock s, FailureBlock f) {
  sendKeyCode(EcpKeyRight, std::move(s), std::move(f));
}
void RokuService::okWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeySelect, std::move(s), std::move(f)); }
void RokuService::backWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyBack, std::move(s), std::move(f)); }
void RokuService::homeWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyHome, std::move(s), std::move(f)); }

std::shared_ptr<MediaControl> RokuService::mediaControl() { return self(); }
// "Play" toggles between playing and paused.
void RokuService::playWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyPlay, std::move(s), std::move(f)); }
void RokuService::pauseWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyPlay, std::move(s), std::move(f)); }
void RokuService::rewindWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyRev, std::move(s), std::move(f)); }
void RokuService::fastForwardWithSuccess(SuccessBlock s, FailureBlock f) {
  sendKeyCode(EcpKeyFwd, std::move(s), std::move(f));
}
void RokuService::stopWithSuccess(SuccessBlock, FailureBlock f) { fail_with(f, TellmarkErrorNotSupported); }
void RokuService::seek(double, SuccessBlock, FailureBlock f) { fail_with(f, TellmarkErrorNotSupported); }
void RokuService::getPlayStateWithSuccess(MediaPlayStateSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
ServiceSubscriptionPtr RokuService::subscribePlayStateWithSuccess(MediaPlayStateSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
  return nullptr;
}
void RokuService::getPositionWithSuccess(MediaPositionSuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
}
ServiceSubscriptionPtr RokuService::subscribeMediaInfoWithSuccess(SuccessBlock, FailureBlock f) {
  fail_with(f, TellmarkErrorNotSupported);
  return nullptr;
}

std::shared_ptr<TextInputControl> RokuService::textInputControl() { return self(); }

ServiceSubscriptionPtr RokuService::subscribeTextInputStatusWithSuccess(TextInputStatusInfoSuccessBlock,
                                                                        FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
  return nullptr;
}

void RokuService::sendText(const std::string& text, SuccessBlock success, FailureBlock failure) {
  const auto literal = std::string(*ecp_key_name(EcpKeyLiteral));
  for (const auto& piece : foundation::grapheme_clusters(text)) {
    sendKeyPress(literal + TellmarkUtil::urlEncode(piece), success, failure);
  }
}

void RokuService::sendEnterWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(EcpKeyEnter, std::move(s), std::move(f)); }
void RokuService::sendDeleteWithSuccess(SuccessBlock s, FailureBlock f) {
  sendKeyCode(EcpKeyBackspace, std::move(s), std::move(f));
}

}  // namespace pavonar::services
