#include "app/check_network_policy.h"

#include <chrono>

#include "platform/foundation/notification_center.h"
#include "platform/log/log.h"

namespace pavonar::app {
namespace {

using namespace std::chrono_literals;
using State = net::BonjourBrowser::State;

constexpr auto kProbeDuration = 1s;
constexpr const char* kRokuServiceType = "_roku._tcp";

void post(const char* name) { foundation::NotificationCenter::default_center().post(name); }

bool is_dns_error(const foundation::ErrorPtr& error, long code) {
  return error && error->domain() == net::kDNSServiceErrorDomain && error->code() == code;
}

// Runs on the browser's queue and touches nothing of the instance: it logs and hands a
// refusal to the main queue.
void browse_state_changed(State state, const foundation::ErrorPtr& error) {
  switch (state) {
    case State::waiting:
      log::out("[CheckNetworkPolicy] waiting %s", error ? error->localized_description().c_str() : "");
      if (is_dns_error(error, net::kDNSServiceErrPolicyDenied)) {
        log::out("[CheckNetworkPolicy] ERROR: kDNSServiceErr_PolicyDenied");
        dispatch::dispatch_on_main([] {
          post(kNetworkPolicyDenied);
          CheckNetworkPolicy::shared().stopCheck();
        });
      }
      return;
    case State::failed:
      log::out("[CheckNetworkPolicy] failed");
      if (is_dns_error(error, net::kDNSServiceErrNoAuth)) log::out("[CheckNetworkPolicy] ERROR: kDNSServiceErr_NoAuth");
      return;
    case State::setup:
      log::out("[CheckNetworkPolicy] setup");
      return;
    case State::ready:
      log::out("[CheckNetworkPolicy] ready");
      return;
    case State::cancelled:
      log::out("[CheckNetworkPolicy] cancelled");
      return;
  }
  log::out("[CheckNetworkPolicy] default");
}

}  // namespace

CheckNetworkPolicy& CheckNetworkPolicy::shared() {
  static CheckNetworkPolicy* instance = new CheckNetworkPolicy();
  return *instance;
}

void CheckNetworkPolicy::checkWithFirstRun(bool firstRun) { shared().startCheck(firstRun); }

void CheckNetworkPolicy::startCheck(bool firstRun) {
  if (isChecking_) {
    log::out("[CheckNetworkPolicy] already checking");
    return;
  }
  isChecking_ = true;
  browser_ = factory_ ? factory_() : net::BonjourBrowser::make(kRokuServiceType, "local.");
  browser_->setStateUpdateHandler(browse_state_changed);
  browser_->start(dispatch::global_queue(dispatch::Priority::normal));
  timer_ = dispatch::schedule_timer(kProbeDuration, false, [this, firstRun] {
    dispatch::dispatch_on_main([this, firstRun] {
      if (!firstRun) post(kNetworkPolicyOK);
      stopCheck();
    });
  });
}

void CheckNetworkPolicy::stopCheck() {
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
  if (browser_) {
    // Without its handler, the browser's own cancellation is not reported.
    browser_->setStateUpdateHandler(nullptr);
    browser_->cancel();
    browser_.reset();
  }
  isChecking_ = false;
  log::out("[CheckNetworkPolicy] done");
}

}  // namespace pavonar::app
