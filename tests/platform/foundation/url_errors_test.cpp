#include "platform/foundation/url_errors.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/foundation/network_route.h"

namespace pavonar::foundation {
namespace {

// One interface entry of a hand-made list, with its address.
struct FakeInterface {
  FakeInterface(const char* name, unsigned flags, const char* address) {
    std::memset(&storage, 0, sizeof storage);
    entry.ifa_name = const_cast<char*>(name);
    entry.ifa_flags = flags;
    if (std::strchr(address, ':')) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &v6->sin6_addr);
    } else if (*address) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      inet_pton(AF_INET, address, &v4->sin_addr);
    } else {
      storage.ss_family = AF_PACKET;
    }
    entry.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
  }
  ifaddrs entry{};
  sockaddr_storage storage{};
};

TEST(NetworkRoute, OnlyAnInterfaceThatIsUpWithAnAddressCounts) {
  constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
  struct Case {
    const char* what;
    std::vector<std::tuple<const char*, unsigned, const char*>> interfaces;
    bool route;
  };
  const std::vector<Case> cases = {
      {"nothing at all", {}, false},
      {"loopback only", {{"lo", kUp | IFF_LOOPBACK, "127.0.0.1"}, {"lo", kUp | IFF_LOOPBACK, "::1"}}, false},
      {"cable in, address given", {{"lo", kUp | IFF_LOOPBACK, "127.0.0.1"}, {"eth0", kUp, "192.168.1.20"}}, true},
      {"up but no carrier", {{"eth0", IFF_UP, "192.168.1.20"}}, false},
      {"down", {{"wlan0", IFF_RUNNING, "10.0.0.2"}}, false},
      {"link layer entry only", {{"eth0", kUp, ""}}, false},
      {"IPv6 link-local only", {{"eth0", kUp, "fe80::1"}}, false},
      {"routable IPv6", {{"eth0", kUp, "fe80::1"}, {"eth0", kUp, "2001:db8::5"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<FakeInterface>> list;
    for (const auto& [name, flags, address] : c.interfaces) {
      list.push_back(std::make_unique<FakeInterface>(name, flags, address));
      if (list.size() > 1) list[list.size() - 2]->entry.ifa_next = &list.back()->entry;
    }
    EXPECT_EQ(has_network_route(list.empty() ? nullptr : &list.front()->entry), c.route);
  }
}

TEST(URLErrors, NotConnectedOnlyWithoutAnyRouteAndNeverForThisMachine) {
  struct Case {
    CURLcode result;
    bool route;
    bool loopback;
    long code;
  };
  const std::vector<Case> cases = {
      {CURLE_COULDNT_RESOLVE_HOST, true, false, kURLErrorCannotFindHost},
      {CURLE_COULDNT_RESOLVE_HOST, false, false, kURLErrorNotConnectedToInternet},
      {CURLE_COULDNT_CONNECT, true, false, kURLErrorCannotConnectToHost},
      {CURLE_COULDNT_CONNECT, false, false, kURLErrorNotConnectedToInternet},
      {CURLE_COULDNT_CONNECT, false, true, kURLErrorCannotConnectToHost},
      {CURLE_OPERATION_TIMEDOUT, false, false, kURLErrorTimedOut},
      {CURLE_GOT_NOTHING, true, false, kURLErrorNetworkConnectionLost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.result));
    url_errors::FailureFacts facts;
    facts.has_network_route = c.route;
    facts.loopback_host = c.loopback;
    EXPECT_EQ(url_errors::code_for(c.result, facts), c.code);
  }
  url_errors::FailureFacts too_large;
  too_large.body_too_large = true;
  EXPECT_EQ(url_errors::code_for(CURLE_WRITE_ERROR, too_large), kURLErrorDataLengthExceedsMaximum);

  auto error = url_errors::make(kURLErrorNotConnectedToInternet, "http://192.168.1.21");
  EXPECT_EQ(error->localized_description(), "The Internet connection appears to be offline.");
  EXPECT_EQ(error->user_info()[kURLErrorFailingURLStringKey], "http://192.168.1.21");
}

}  // namespace
}  // namespace pavonar::foundation
