#include "platform/net/bonjour_browser.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include "platform/net/bonjour_client.h"

namespace pavonar::net {
namespace {

const char* dns_error_name(long code) {
  switch (code) {
    case kDNSServiceErrNoAuth: return "NoAuth";
    case kDNSServiceErrServiceNotRunning: return "ServiceNotRunning";
    case kDNSServiceErrPolicyDenied: return "PolicyDenied";
    default: return "Unknown";
  }
}

bool refused(int avahi_error) { return avahi_error == AVAHI_ERR_ACCESS_DENIED || avahi_error == AVAHI_ERR_NOT_PERMITTED; }

foundation::ErrorPtr waiting_error(int avahi_error) {
  return dns_service_error(refused(avahi_error) ? kDNSServiceErrPolicyDenied : kDNSServiceErrServiceNotRunning,
                           avahi_strerror(avahi_error));
}

foundation::ErrorPtr failure_error(int avahi_error) {
  return dns_service_error(refused(avahi_error) ? kDNSServiceErrNoAuth : kDNSServiceErrUnknown,
                           avahi_strerror(avahi_error));
}

// A browse the bus will not let us make waits for the policy to change; other refusals fail.
bool policy_refused(int avahi_error) { return avahi_error == AVAHI_ERR_ACCESS_DENIED; }

}  // namespace

foundation::ErrorPtr dns_service_error(long code, const std::string& reason) {
  std::string text = std::to_string(code) + ": " + dns_error_name(code);
  if (!reason.empty()) text += " (" + reason + ")";
  return foundation::Error::make(kDNSServiceErrorDomain, code, {{foundation::kLocalizedDescriptionKey, text}});
}

// The Avahi side; guarded by the Avahi lock.
struct BonjourBrowser::Avahi : bonjour::ClientListener {
  BonjourBrowser* owner = nullptr;  // cleared by cancel() and the owner's destructor
  std::string type, domain;
  AvahiServiceBrowser* browser = nullptr;
  bool started = false;

  void open(AvahiClient* client) {
    browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(),
                                        AvahiLookupFlags{}, &Avahi::browsed, this);
    int error = avahi_client_errno(client);
    if (browser)
      owner->report(State::ready);
    else if (policy_refused(error))
      owner->report(State::waiting, dns_service_error(kDNSServiceErrPolicyDenied, avahi_strerror(error)));
    else
      owner->report(State::failed, failure_error(error));
  }
  void close() {
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
    bonjour::remove_listener(this);
  }

  void clientRunning(AvahiClient* client) override {
    if (owner && !browser) open(client);
  }
  void clientLost() override {
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
    if (owner) owner->report(State::waiting, waiting_error(bonjour::last_error()));
  }

  static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*,
                      const char*, const char*, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Avahi*>(userdata);
    if (event != AVAHI_BROWSER_FAILURE || !self->owner) return;
    self->owner->report(State::failed,
                        failure_error(avahi_client_errno(avahi_service_browser_get_client(browser))));
  }
};

std::shared_ptr<BonjourBrowser> BonjourBrowser::make(std::string type, std::string domain) {
  struct Made : BonjourBrowser {};
  auto browser = std::make_shared<Made>();
  browser->avahi_ = std::make_shared<Avahi>();
  browser->avahi_->owner = browser.get();
  if (!type.empty() && type.back() == '.') type.pop_back();
  browser->avahi_->type = std::move(type);
  browser->avahi_->domain = domain.empty() ? "local" : std::move(domain);
  return browser;
}

BonjourBrowser::~BonjourBrowser() {
  if (avahi_) {
    bonjour::locked(bonjour::Connect::no, [&](AvahiClient*) {
      avahi_->owner = nullptr;
      avahi_->close();
    });
  }
}

void BonjourBrowser::setStateUpdateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void BonjourBrowser::start(dispatch::QueuePtr queue) {
  if (!queue) return;
  {
    std::lock_guard lock(mutex_);
    queue_ = queue;
  }
  report(State::setup);
  if (!avahi_) return;
  // Reaching the daemon means D-Bus calls: they run on the queue, never on the caller's thread.
  std::weak_ptr<BonjourBrowser> weak = weak_from_this();
  queue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    bonjour::locked(bonjour::Connect::yes, [&](AvahiClient* client) {
      if (!self->avahi_->owner || self->avahi_->started) return;
      self->avahi_->started = true;
      bonjour::add_listener(self->avahi_.get());
      if (client)
        self->avahi_->open(client);
      else
        self->report(State::waiting, waiting_error(bonjour::last_error()));
    });
  });
}

void BonjourBrowser::cancel() {
  if (avahi_) {
    bonjour::locked(bonjour::Connect::no, [&](AvahiClient*) {
      avahi_->owner = nullptr;
      avahi_->close();
    });
  }
  report(State::cancelled);
}

void BonjourBrowser::report(State state, foundation::ErrorPtr error) {
  dispatch::QueuePtr queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
  }
  if (!queue) return;
  // The handler is read when the block runs, so a removed handler hears nothing more.
  std::weak_ptr<BonjourBrowser> weak = weak_from_this();
  queue->async([weak, state, error] {
    auto self = weak.lock();
    if (!self) return;
    StateHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->handler_;
    }
    if (handler) handler(state, error);
  });
}

}  // namespace pavonar::net
