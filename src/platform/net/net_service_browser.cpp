#include "platform/net/net_service_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include "platform/dispatch/queue.h"
#include "platform/log/log.h"
#include "platform/net/bonjour_client.h"

namespace pavonar::net {
namespace {

using foundation::Data;
using foundation::DataPtr;

// Avahi names types without the final dot that Bonjour writes.
std::string avahi_type(std::string type) {
  if (!type.empty() && type.back() == '.') type.pop_back();
  return type;
}
std::string bonjour_name(const char* text) {
  std::string name = text ? text : "";
  if (name.empty() || name.back() != '.') name += '.';
  return name;
}

Data socket_address(const AvahiAddress& address, uint16_t port, AvahiIfIndex interface) {
  if (address.proto == AVAHI_PROTO_INET) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = address.data.ipv4.address;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in);
    return Data(bytes, bytes + sizeof in);
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, address.data.ipv6.address, sizeof in6.sin6_addr);
  if (IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr) && interface >= 0) in6.sin6_scope_id = static_cast<uint32_t>(interface);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&in6);
  return Data(bytes, bytes + sizeof in6);
}

// The TXT record in DNS wire form, as Bonjour hands it out.
DataPtr txt_wire_form(AvahiStringList* txt) {
  std::size_t size = 1;
  for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item))
    size += 1 + std::min<std::size_t>(avahi_string_list_get_size(item), 255);
  Data bytes(size);
  bytes.resize(avahi_string_list_serialize(txt, bytes.data(), bytes.size()));
  return foundation::make_data(std::move(bytes));
}

foundation::ErrorPtr resolve_error(long code) {
  return foundation::Error::make(kNetServicesErrorDomain, code, {{"NSNetServicesErrorCode", code}});
}

}  // namespace

// The Avahi side of one service: where the browser saw it and the resolution under way.
// Guarded by the Avahi lock.
struct NetService::Resolution : bonjour::ClientListener {
  std::weak_ptr<NetService> service;
  std::string name, type, domain;  // as Avahi writes them
  std::vector<std::pair<AvahiIfIndex, AvahiProtocol>> sightings;
  AvahiServiceResolver* resolvers[2] = {};  // IPv4, IPv6 addresses
  bool failed[2] = {};
  std::optional<Data> ipv6;
  DataPtr ipv6_txt;
  AvahiTimeout* timeout = nullptr;
  bool active = false;

  ~Resolution() override { cancel(); }

  void start(AvahiClient* client, double seconds) {
    if (active) return;
    active = true;
    failed[0] = failed[1] = false;
    ipv6.reset();
    bonjour::add_listener(this);
    auto [interface, protocol] =
        sightings.empty() ? std::pair{AvahiIfIndex{AVAHI_IF_UNSPEC}, AvahiProtocol{AVAHI_PROTO_INET}} : sightings.front();
    const AvahiProtocol families[2] = {AVAHI_PROTO_INET, AVAHI_PROTO_INET6};
    for (int i = 0; i < 2; ++i) {
      resolvers[i] = avahi_service_resolver_new(client, interface, protocol, name.c_str(), type.c_str(), domain.c_str(),
                                                families[i], AvahiLookupFlags{}, &Resolution::resolved, this);
      if (!resolvers[i]) failed[i] = true;
    }
    if (failed[0] && failed[1]) return finish({}, nullptr, resolve_error(kNetServicesNotFoundError));
    timeval deadline{};
    avahi_elapse_time(&deadline, static_cast<unsigned>(std::max(0.0, seconds) * 1000), 0);
    timeout = bonjour::poll_api()->timeout_new(bonjour::poll_api(), &deadline, &Resolution::timed_out, this);
  }

  void cancel() {
    if (!active) return;
    active = false;
    for (auto*& resolver : resolvers) {
      if (resolver) avahi_service_resolver_free(resolver);
      resolver = nullptr;
    }
    if (timeout) bonjour::poll_api()->timeout_free(timeout);
    timeout = nullptr;
    bonjour::remove_listener(this);
  }

  // Ends the resolution and tells the delegate on the main queue.
  void finish(std::vector<Data> addresses, DataPtr txt, foundation::ErrorPtr error) {
    cancel();
    // Only the main queue turns the weak reference into a strong one, so the service is
    // never destroyed on the Avahi thread.
    dispatch::dispatch_on_main([weak = service, addresses = std::move(addresses), txt, error]() mutable {
      auto self = weak.lock();
      if (!self) return;
      auto delegate = self->delegate();
      if (error) {
        if (delegate) delegate->netServiceDidNotResolve(self, error);
        return;
      }
      self->setResolved(std::move(addresses), txt);
      if (delegate) delegate->netServiceDidResolveAddress(self);
    });
  }

  void clientRunning(AvahiClient* /*client*/) override {}
  void clientLost() override { finish({}, nullptr, resolve_error(kNetServicesNotFoundError)); }

  static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol /*protocol*/,
                       AvahiResolverEvent event, const char* /*name*/, const char* /*type*/, const char* /*domain*/,
                       const char* /*host_name*/, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                       AvahiLookupResultFlags /*flags*/, void* userdata) {
    auto* self = static_cast<Resolution*>(userdata);
    if (!self->active) return;
    int family = resolver == self->resolvers[0] ? 0 : 1;
    if (event == AVAHI_RESOLVER_FOUND && address) {
      Data found = socket_address(*address, port, interface);
      if (address->proto == AVAHI_PROTO_INET)
        return self->finish(self->ipv6 ? std::vector<Data>{found, *self->ipv6} : std::vector<Data>{found},
                            txt_wire_form(txt), nullptr);
      self->ipv6 = std::move(found);
      self->ipv6_txt = txt_wire_form(txt);
      if (self->failed[0]) return self->finish({*self->ipv6}, self->ipv6_txt, nullptr);
      return;
    }
    self->failed[family] = true;
    if (self->ipv6 && self->failed[0]) return self->finish({*self->ipv6}, self->ipv6_txt, nullptr);
    if (self->failed[0] && self->failed[1]) self->finish({}, nullptr, resolve_error(kNetServicesNotFoundError));
  }

  static void timed_out(AvahiTimeout* /*timeout*/, void* userdata) {
    auto* self = static_cast<Resolution*>(userdata);
    if (!self->active) return;
    if (self->ipv6) return self->finish({*self->ipv6}, self->ipv6_txt, nullptr);
    self->finish({}, nullptr, resolve_error(kNetServicesTimeoutError));
  }
};

NetService::NetService(std::string domain, std::string type, std::string name)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)) {}

NetService::~NetService() { stop(); }

void NetService::resolveWithTimeout(double timeout) {
  if (!resolution_) {
    resolution_ = std::make_shared<Resolution>();
    resolution_->name = name_;
    resolution_->type = avahi_type(type_);
    resolution_->domain = domain_;
  }
  bool started = false;
  bonjour::locked(bonjour::Connect::yes, [&](AvahiClient* client) {
    if (!client) return;
    resolution_->service = weak_from_this();
    resolution_->start(client, timeout);
    started = true;
  });
  if (!started) {
    dispatch::dispatch_on_main([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      if (auto delegate = self->delegate()) delegate->netServiceDidNotResolve(self, resolve_error(kNetServicesNotFoundError));
    });
  }
}

void NetService::stop() {
  if (!resolution_) return;
  bonjour::locked(bonjour::Connect::no, [&](AvahiClient*) { resolution_->cancel(); });
}

// The Avahi side of a browser. Guarded by the Avahi lock, except `generation`.
struct NetServiceBrowser::Impl : bonjour::ClientListener {
  struct Report {
    NetServicePtr service;
    bool found;
  };
  struct Browse {
    Impl* owner;
    std::string type, domain;  // as Avahi writes them
    AvahiServiceBrowser* browser = nullptr;
    bool all_for_now = false;  // the first burst has been reported
    std::vector<Report> pending;
  };
  struct Known {
    NetServicePtr service;
    std::shared_ptr<NetService::Resolution> resolution;
  };
  using Key = std::tuple<std::string, std::string, std::string>;

  std::weak_ptr<NetServiceBrowser> owner;
  std::vector<std::unique_ptr<Browse>> browses;
  std::map<Key, Known> services;
  // Reports made before the last stop are dropped on the main queue.
  std::atomic<uint64_t> generation{0};

  void open(AvahiClient* client, Browse& browse) {
    browse.all_for_now = false;
    browse.browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, browse.type.c_str(),
                                               browse.domain.c_str(), AvahiLookupFlags{}, &Impl::browsed, &browse);
    if (!browse.browser)
      log::warning("Bonjour: cannot browse for %s: %s", browse.type.c_str(), avahi_strerror(avahi_client_errno(client)));
  }

  void clientRunning(AvahiClient* client) override {
    for (auto& browse : browses)
      if (!browse->browser) open(client, *browse);
  }

  // The daemon went away: whatever it had found is out of sight.
  void clientLost() override {
    for (auto& browse : browses) {
      if (browse->browser) avahi_service_browser_free(browse->browser);
      browse->browser = nullptr;
      browse->pending.clear();
    }
    std::vector<Report> lost;
    for (auto& [key, known] : services) lost.push_back({std::move(known.service), false});
    services.clear();
    deliver(std::move(lost));
  }

  void deliver(std::vector<Report> reports) {
    if (reports.empty()) return;
    dispatch::dispatch_on_main([weak = owner, generation = generation.load(), reports = std::move(reports)] {
      for (std::size_t i = 0; i < reports.size(); ++i) {
        auto browser = weak.lock();
        if (!browser || browser->impl_->generation.load() != generation) return;
        auto delegate = browser->delegate();
        if (!delegate) continue;
        bool more = i + 1 < reports.size();
        if (reports[i].found)
          delegate->netServiceBrowserDidFindServiceMoreComing(*browser, reports[i].service, more);
        else
          delegate->netServiceBrowserDidRemoveServiceMoreComing(*browser, reports[i].service, more);
      }
    });
  }

  static void browsed(AvahiServiceBrowser* /*browser*/, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                      AvahiLookupResultFlags /*flags*/, void* userdata) {
    auto& browse = *static_cast<Browse*>(userdata);
    Impl& self = *browse.owner;
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        Key key{name, type, domain};
        auto it = self.services.find(key);
        if (it == self.services.end()) {
          Known known;
          known.service = std::make_shared<NetService>(bonjour_name(domain), bonjour_name(type), name);
          known.resolution = std::make_shared<NetService::Resolution>();
          known.resolution->name = name;
          known.resolution->type = type;
          known.resolution->domain = domain;
          known.service->resolution_ = known.resolution;
          it = self.services.emplace(key, std::move(known)).first;
          browse.pending.push_back({it->second.service, true});
        }
        auto& sightings = it->second.resolution->sightings;
        if (std::find(sightings.begin(), sightings.end(), std::pair{interface, protocol}) == sightings.end())
          sightings.emplace_back(interface, protocol);
        break;
      }
      case AVAHI_BROWSER_REMOVE: {
        auto it = self.services.find(Key{name, type, domain});
        if (it == self.services.end()) break;
        auto& sightings = it->second.resolution->sightings;
        sightings.erase(std::remove(sightings.begin(), sightings.end(), std::pair{interface, protocol}), sightings.end());
        if (!sightings.empty()) break;
        browse.pending.push_back({std::move(it->second.service), false});
        self.services.erase(it);
        break;
      }
      case AVAHI_BROWSER_ALL_FOR_NOW:
        browse.all_for_now = true;
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
      case AVAHI_BROWSER_FAILURE:
        log::warning("Bonjour: browsing for %s failed", browse.type.c_str());
        break;
    }
    // The first burst goes out as one, so that its reports carry "more coming".
    if (browse.all_for_now) self.deliver(std::exchange(browse.pending, {}));
  }
};

std::shared_ptr<NetServiceBrowser> NetServiceBrowser::make() {
  std::shared_ptr<NetServiceBrowser> browser(new NetServiceBrowser());
  browser->impl_->owner = browser;
  return browser;
}

NetServiceBrowser::NetServiceBrowser() : impl_(std::make_shared<Impl>()) {}

NetServiceBrowser::~NetServiceBrowser() { stop(); }

void NetServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
  std::string wanted_type = avahi_type(type);
  std::string wanted_domain = domain.empty() ? "local" : domain;
  bonjour::locked(bonjour::Connect::yes, [&](AvahiClient* client) {
    for (auto& browse : impl_->browses)
      if (browse->type == wanted_type && browse->domain == wanted_domain) return;
    auto browse = std::make_unique<Impl::Browse>();
    browse->owner = impl_.get();
    browse->type = wanted_type;
    browse->domain = wanted_domain;
    bonjour::add_listener(impl_.get());
    if (client) impl_->open(client, *browse);
    impl_->browses.push_back(std::move(browse));
  });
}

void NetServiceBrowser::stop() {
  std::map<Impl::Key, Impl::Known> dropped;
  impl_->generation.fetch_add(1);
  bonjour::locked(bonjour::Connect::no, [&](AvahiClient*) {
    for (auto& browse : impl_->browses)
      if (browse->browser) avahi_service_browser_free(browse->browser);
    impl_->browses.clear();
    bonjour::remove_listener(impl_.get());
    dropped.swap(impl_->services);
  });
  // Services are let go after the lock: a service stops its own resolution under it.
}

}  // namespace pavonar::net
