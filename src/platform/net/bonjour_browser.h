#pragma once
// A Bonjour browse that reports how it is doing rather than what it finds: the local-network
// permission check watches it to learn whether this machine lets the app browse the local
// network at all. The states mean, over the Avahi daemon:
//   setup      the browse was started
//   ready      the daemon answers and the browse runs
//   waiting    the browse cannot run yet, with a DNS-service error saying why:
//              kDNSServiceErrPolicyDenied when the system's policy refuses this program
//              the browse (the D-Bus policy denies it access to the daemon);
//              kDNSServiceErrServiceNotRunning when no daemon can be reached (the browse
//              starts by itself when one appears; a sandbox that hides the daemon looks
//              the same)
//   failed     the daemon ended the browse, or refused it otherwise:
//              kDNSServiceErrNoAuth when it was not permitted, else kDNSServiceErrUnknown
//   cancelled  after cancel()
// Each change is handed to the state handler on the queue given to start(); a change queued
// before the handler is removed is dropped.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"

namespace pavonar::net {

inline constexpr const char* kDNSServiceErrorDomain = "kDNSServiceErrorDomain";
inline constexpr long kDNSServiceErrUnknown = -65537;
inline constexpr long kDNSServiceErrNoAuth = -65555;
inline constexpr long kDNSServiceErrServiceNotRunning = -65563;
inline constexpr long kDNSServiceErrPolicyDenied = -65570;

class BonjourBrowser : public std::enable_shared_from_this<BonjourBrowser> {
 public:
  enum class State { setup, ready, waiting, failed, cancelled };
  // The error is set for waiting and failed.
  using StateHandler = std::function<void(State state, const foundation::ErrorPtr& error)>;

  // A browse for `type` ("_roku._tcp") in `domain` ("local."), not yet started.
  static std::shared_ptr<BonjourBrowser> make(std::string type, std::string domain = "local.");
  virtual ~BonjourBrowser();
  BonjourBrowser(const BonjourBrowser&) = delete;
  BonjourBrowser& operator=(const BonjourBrowser&) = delete;

  // An empty handler removes it.
  void setStateUpdateHandler(StateHandler handler);
  virtual void start(dispatch::QueuePtr queue);
  virtual void cancel();

 protected:
  BonjourBrowser() = default;
  // Hands a change to the handler on the start queue.
  void report(State state, foundation::ErrorPtr error = nullptr);

 private:
  struct Avahi;
  std::mutex mutex_;
  StateHandler handler_;
  dispatch::QueuePtr queue_;
  std::shared_ptr<Avahi> avahi_;
};

// A DNS-service error with its code and a text such as "-65570: PolicyDenied (Access denied)".
foundation::ErrorPtr dns_service_error(long code, const std::string& reason = {});

}  // namespace pavonar::net
