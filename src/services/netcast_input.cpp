// The Netcast service's keys, on-screen pointer and text entry.
#include <cmath>

#include "discovery/tellmark_error.h"
#include "platform/foundation/text_segments.h"
#include "services/netcast_envelopes.h"
#include "services/netcast_tv_service.h"

namespace pavonar::services {
namespace {

constexpr uint64_t kKeyUp = 12;
constexpr uint64_t kKeyDown = 13;
constexpr uint64_t kKeyLeft = 14;
constexpr uint64_t kKeyRight = 15;
constexpr uint64_t kKeyOK = 20;
constexpr uint64_t kKeyHome = 21;
constexpr uint64_t kKeyBack = 23;
constexpr uint64_t kKeyEnter = 31;

// The nearest integer, halves away from zero, held within the envelope's range.
int64_t nearest(double value) {
  if (!std::isfinite(value)) return 0;
  const double rounded = std::round(value);
  constexpr double kLimit = 2147483647.0;
  return static_cast<int64_t>(std::max(-kLimit, std::min(kLimit, rounded)));
}

}  // namespace

std::shared_ptr<KeyControl> NetcastTVService::keyControl() { return self(); }
std::shared_ptr<MouseControl> NetcastTVService::mouseControl() { return self(); }
std::shared_ptr<TextInputControl> NetcastTVService::textInputControl() { return self(); }

// ---- Keys ----

void NetcastTVService::sendKeyCode(uint64_t keyCode, SuccessBlock success, FailureBlock failure) {
  // A key press while the pointer is shown hides the pointer first, and waits for that.
  std::weak_ptr<NetcastTVService> weak = self();
  hideMouseWithSuccess(
      [weak, keyCode, success, failure](const ResponseObject&) {
        if (auto self = weak.lock()) {
          self->post(netcast::kCommandPath, netcast::key_envelope(static_cast<int32_t>(keyCode)), success, failure);
        }
      },
      failure);
}

void NetcastTVService::upWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyUp, std::move(s), std::move(f)); }
void NetcastTVService::downWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyDown, std::move(s), std::move(f)); }
void NetcastTVService::leftWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyLeft, std::move(s), std::move(f)); }
void NetcastTVService::rightWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyRight, std::move(s), std::move(f)); }
void NetcastTVService::okWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyOK, std::move(s), std::move(f)); }
void NetcastTVService::backWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyBack, std::move(s), std::move(f)); }
void NetcastTVService::homeWithSuccess(SuccessBlock s, FailureBlock f) { sendKeyCode(kKeyHome, std::move(s), std::move(f)); }

// ---- Pointer ----

void NetcastTVService::showMouseWithSuccess(SuccessBlock success, FailureBlock failure) {
  if (mouseVisible_) {
    if (success) success(nullptr);
    return;
  }
  std::weak_ptr<NetcastTVService> weak = self();
  post(netcast::kEventPath, netcast::cursor_visible_envelope(true),
       [weak, success](const ResponseObject&) {
         if (auto self = weak.lock()) self->mouseVisible_ = true;
         if (success) success(nullptr);
       },
       failure);
}

void NetcastTVService::hideMouseWithSuccess(SuccessBlock success, FailureBlock failure) {
  if (!mouseVisible_) {
    if (success) success(nullptr);
    return;
  }
  std::weak_ptr<NetcastTVService> weak = self();
  post(netcast::kEventPath, netcast::cursor_visible_envelope(false),
       [weak, success](const ResponseObject&) {
         if (auto self = weak.lock()) self->mouseVisible_ = false;
         if (success) success(nullptr);
       },
       failure);
}

void NetcastTVService::connectMouseWithSuccess(SuccessBlock success, FailureBlock failure) {
  mouseDx_ = mouseDy_ = 0;
  mouseIsMoving_ = false;
  showMouseWithSuccess(std::move(success), std::move(failure));
}

void NetcastTVService::disconnectMouse() {
  mouseDx_ = mouseDy_ = 0;
  mouseIsMoving_ = false;
  hideMouseWithSuccess(nullptr, nullptr);
}

void NetcastTVService::move(double dx, double dy, SuccessBlock success, FailureBlock failure) {
  mouseDx_ += dx;
  mouseDy_ += dy;
  // One move on the wire at a time: what comes meanwhile travels with the next one.
  if (mouseIsMoving_) return;
  mouseIsMoving_ = true;
  moveMouseWithSuccess(std::move(success), std::move(failure));
}

void NetcastTVService::moveMouseWithSuccess(SuccessBlock success, FailureBlock failure) {
  const int64_t x = nearest(mouseDx_);
  const int64_t y = nearest(mouseDy_);
  mouseDx_ = mouseDy_ = 0;
  std::weak_ptr<NetcastTVService> weak = self();
  post(netcast::kCommandPath, netcast::touch_move_envelope(x, y),
       [weak, success](const ResponseObject& reply) {
         if (auto self = weak.lock()) {
           if (self->mouseDx_ != 0 || self->mouseDy_ != 0) {
             self->moveMouseWithSuccess(nullptr, nullptr);
           } else {
             self->mouseIsMoving_ = false;
           }
         }
         if (success) success(reply);
       },
       [weak, failure](const ErrorPtr& error) {
         if (auto self = weak.lock()) self->mouseIsMoving_ = false;
         if (failure) failure(error);
       });
}

void NetcastTVService::scroll(double, double dy, SuccessBlock success, FailureBlock failure) {
  post(netcast::kCommandPath, netcast::touch_wheel_envelope(dy > 0), std::move(success), std::move(failure));
}

void NetcastTVService::clickWithSuccess(SuccessBlock success, FailureBlock failure) {
  post(netcast::kCommandPath, netcast::touch_click_envelope(), std::move(success), std::move(failure));
}

// ---- Text ----

void NetcastTVService::sendText(const std::string& text, SuccessBlock success, FailureBlock failure) {
  // The TV is always sent the whole text, never the new characters alone.
  keyboardString_ += text;
  sendText(keyboardString_, "Editing", std::move(success), std::move(failure));
}

void NetcastTVService::sendDeleteWithSuccess(SuccessBlock success, FailureBlock failure) {
  if (keyboardString_.empty()) return fail_with(failure, TellmarkErrorArgument, "There are no characters to delete.");
  // The last character as the user sees it goes, however many bytes it takes.
  const auto clusters = foundation::grapheme_clusters(keyboardString_);
  keyboardString_.resize(keyboardString_.size() - clusters.back().size());
  sendText(keyboardString_, "Editing", std::move(success), std::move(failure));
}

void NetcastTVService::sendEnterWithSuccess(SuccessBlock success, FailureBlock failure) {
  if (keyboardString_.empty()) {
    return fail_with(failure, TellmarkErrorArgument, "You have not inputted any text to send.");
  }
  sendText(keyboardString_, "EditEnd", nullptr, nullptr);
  std::weak_ptr<NetcastTVService> weak = self();
  sendKeyCode(kKeyEnter,
              [weak, success](const ResponseObject&) {
                if (auto self = weak.lock()) self->keyboardString_.clear();
                if (success) success(nullptr);
              },
              failure);
}

void NetcastTVService::sendText(const std::string& text, const std::string& state, SuccessBlock success,
                                FailureBlock failure) {
  post(netcast::kEventPath, netcast::text_edited_envelope(state, text), std::move(success), std::move(failure));
}

ServiceSubscriptionPtr NetcastTVService::subscribeTextInputStatusWithSuccess(TextInputStatusInfoSuccessBlock success,
                                                                             FailureBlock failure) {
  std::weak_ptr<NetcastTVService> weak = self();
  return addSubscribe(
      "KeyboardVisible",
      [weak, success](const ResponseObject& event) {
        auto status = std::make_shared<TextInputStatusInfo>();
        status->isVisible = netcast::text_at(event, {"envelope", "api", "value"}) == "true";
        status->rawData = event;
        if (auto self = weak.lock()) self->sendText(std::string(), "EditStart", nullptr, nullptr);
        if (success) success(status);
      },
      failure);
}

}  // namespace pavonar::services
