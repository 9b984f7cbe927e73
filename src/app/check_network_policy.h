#pragma once
// The local-network check. The app cannot ask the system whether it may reach the local
// network, so it tries: a one-second Bonjour browse for the Roku's service type, watched for a
// refusal (see platform/net/bonjour_browser.h for what refusal means on this desktop). The
// outcome is posted on the default notification centre, on the main thread:
// "networkPolicyDenied" as soon as the browse is refused, else "networkPolicyOK" when the
// second is over (not on a first run). The main screen reacts through NetworkPolicyAlerts.

#include <functional>
#include <memory>

#include "platform/dispatch/main_loop.h"
#include "platform/net/bonjour_browser.h"

namespace pavonar::app {

inline constexpr const char* kNetworkPolicyOK = "networkPolicyOK";
inline constexpr const char* kNetworkPolicyDenied = "networkPolicyDenied";

class CheckNetworkPolicy {
 public:
  // The one instance, made on first use and kept for the life of the process.
  static CheckNetworkPolicy& shared();
  // Starts a probe on the shared instance. With `firstRun`, a probe that finds no refusal
  // posts nothing. Main thread.
  static void checkWithFirstRun(bool firstRun);

  // A probe while one runs is dropped (with a log line), its `firstRun` too.
  void startCheck(bool firstRun);
  void stopCheck();
  bool isChecking() const { return isChecking_; }

  // Where probes get their browser; tests give a scripted one, an empty factory restores
  // the Avahi browse.
  using BrowserFactory = std::function<std::shared_ptr<net::BonjourBrowser>()>;
  void setBrowserFactory(BrowserFactory factory) { factory_ = std::move(factory); }

 private:
  CheckNetworkPolicy() = default;

  std::shared_ptr<net::BonjourBrowser> browser_;
  dispatch::TimerPtr timer_;
  bool isChecking_ = false;
  BrowserFactory factory_;
};

}  // namespace pavonar::app
