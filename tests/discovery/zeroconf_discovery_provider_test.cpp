// The Bonjour discovery provider: its rules over a scripted browser, then against a private
// avahi-daemon publishing a service (root) and with no daemon at all.

#include "discovery/zeroconf_discovery_provider.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

#include "support/log_capture.h"
#include "support/private_bonjour.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using foundation::Data;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::run_on_main;

// Builds a TXT record in its wire form: one length byte before each entry and no terminator, so
// "x=1" becomes 3, 'x', '=', '1'. An entry may have at most 255 bytes, or its length would not fit
// the byte.
Data txt(std::initializer_list<std::string> entries) {
  Data bytes;
  for (const auto& entry : entries) {
    bytes.push_back(static_cast<uint8_t>(entry.size()));
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  return bytes;
}

// Copies the raw memory of a socket address, so the result is as long as the structure of its
// family. The parser under test has to judge from these bytes alone which family it holds.
template <typename Address>
Data bytes_of(const Address& address) {
  const auto* p = reinterpret_cast<const uint8_t*>(&address);
  return Data(p, p + sizeof address);
}
// The port goes in network byte order, as a socket address requires. The text must be a numeric
// address, since inet_pton looks up no names.
Data ipv4(const char* text, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, text, &in.sin_addr);
  return bytes_of(in);
}
Data ipv6(const char* text, uint16_t port) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  inet_pton(AF_INET6, text, &in6.sin6_addr);
  return bytes_of(in6);
}
using Endpoint = std::pair<std::string, uint16_t>;

Data unix_address() {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  return bytes_of(un);
}

// The id is exactly 14 characters after "deviceid=", taken from within one entry: the 17
// characters of AA:BB:CC:DD:EE:FF lose their last three, while ten characters give nothing even
// though another entry follows. Characters are counted after UTF-8 decoding, so seven two-byte
// letters and seven digits make 14 characters in 21 bytes. In the last case the length byte claims
// 40 bytes but only 9 follow, and the record is refused rather than read past its end.
TEST(ZeroConfDiscoveryProvider, TakesTheDeviceIdFromTheTxtRecord) {
  struct Case {
    const char* what;
    Data record;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"14 characters of a longer value", txt({"deviceid=AA:BB:CC:DD:EE:FF"}), "AA:BB:CC:DD:EE"},
      {"exactly 14", txt({"deviceid=0123456789ABCD"}), "0123456789ABCD"},
      {"in a later entry", txt({"model=3930X", "deviceid=0123456789ABCDEF"}), "0123456789ABCD"},
      {"the key anywhere in an entry", txt({"xdeviceid=0123456789ABCD"}), "0123456789ABCD"},
      {"characters, not bytes", txt({"deviceid=ÄÖÜäöüß0123456"}), "ÄÖÜäöüß0123456"},
      {"fewer than 14 in the entry", txt({"deviceid=0123456789", "abcdefgh"}), std::nullopt},
      {"a control character", txt({"deviceid=0123456\t89ABCDEF"}), std::nullopt},
      {"not UTF-8", txt({"deviceid=0123456789ABC\xff"}), std::nullopt},
      {"no key", txt({"id=0123456789ABCDEF"}), std::nullopt},
      {"empty record", Data{0}, std::nullopt},
      {"no data", Data{}, std::nullopt},
      {"a length past the end", Data{40, 'd', 'e', 'v', 'i', 'c', 'e', 'i', 'd', '='}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(device_id_from_txt_record(c.record), c.id) << c.what;
}

TEST(ZeroConfDiscoveryProvider, ReadsAddressAndPortOfEachFamily) {
  EXPECT_EQ(address_and_port(ipv4("192.168.1.20", 8060)), Endpoint("192.168.1.20", 8060));
  EXPECT_EQ(address_and_port(ipv6("fe80::1:2", 7000)), Endpoint("fe80::1:2", 7000));
  EXPECT_EQ(address_and_port(unix_address()), Endpoint("0.0.0.0", 7000));
  Data cut = ipv6("fe80::1", 80);
  // The family still says IPv6, but the data is now only as long as an IPv4 address. The length
  // has to be checked as well as the family, and the fallback is returned.
  cut.resize(sizeof(sockaddr_in));
  EXPECT_EQ(address_and_port(cut), Endpoint("0.0.0.0", 7000));
}

// Filters are tried in the order they were added, and one without a "zeroconf" part is passed
// over. The filter text carries no trailing dot, yet it matches types reported with a dot or with
// the domain appended.
TEST(ZeroConfDiscoveryProvider, NamesTheServiceByTheFirstMatchingFilter) {
  auto provider = ZeroConfDiscoveryProvider::make();
  provider->addDeviceFilter({{"serviceId", "SSDPOnly"}, {"ssdp", {{"filter", "roku:ecp"}}}});
  provider->addDeviceFilter({{"serviceId", "Roku"}, {"zeroconf", {{"filter", "_roku._tcp"}}}});
  provider->addDeviceFilter({{"serviceId", "Roku2"}, {"zeroconf", {{"filter", "_roku._tcp"}}}});
  provider->addDeviceFilter({{"serviceId", "AirPlay"}, {"zeroconf", {{"filter", "_airplay._tcp"}}}});
  EXPECT_EQ(provider->serviceIdFromFilter("_roku._tcp."), "Roku");
  EXPECT_EQ(provider->serviceIdFromFilter("_airplay._tcp.local."), "AirPlay");
  EXPECT_EQ(provider->serviceIdFromFilter("_http._tcp."), std::nullopt);
  EXPECT_EQ(provider->serviceIdFromFilter(""), std::nullopt);
  // The serviceId alone identifies the filter to remove; its "zeroconf" part need not be repeated.
  // The next filter for the same type then takes over.
  provider->removeDeviceFilter({{"serviceId", "Roku"}});
  EXPECT_EQ(provider->serviceIdFromFilter("_roku._tcp."), "Roku2");
}

// A browser that records what it is asked and reports what the test says.
class ScriptedBrowser : public net::NetServiceBrowser {
 public:
  static std::shared_ptr<ScriptedBrowser> make() {
    struct Made : ScriptedBrowser {};
    return std::make_shared<Made>();
  }
  void searchForServicesOfType(const std::string& type, const std::string& domain) override {
    searches.push_back(type + " " + domain);
  }
  void stop() override { ++stops; }
  // Calls the delegate directly, so whatever the provider does in response has happened when find
  // returns. The delegate must be set beforehand; ScriptedRun sees to that. Passing false for more
  // marks the end of a batch.
  void find(const net::NetServicePtr& service, bool more) {
    delegate()->netServiceBrowserDidFindServiceMoreComing(*this, service, more);
  }
  void remove(const net::NetServicePtr& service, bool more) {
    delegate()->netServiceBrowserDidRemoveServiceMoreComing(*this, service, more);
  }
  std::vector<std::string> searches;
  int stops = 0;
};

// A service whose resolution the test completes.
class ScriptedService : public net::NetService {
 public:
  // Type and domain are fixed, so the Roku filter in ScriptedRun matches every service made here.
  explicit ScriptedService(const std::string& name) : NetService("local.", "_roku._tcp.", name) {}
  void resolveWithTimeout(double timeout) override { resolves.push_back(timeout); }
  void stop() override { ++stops; }
  // The results are stored before the delegate is told, because the provider reads them from the
  // service during the callback. Call it only after the browser has reported the service, since
  // that is when the provider becomes its delegate, and only on a service owned by a shared_ptr,
  // which shared_from_this needs.
  void resolve(std::vector<Data> addresses, Data record) {
    setResolved(std::move(addresses), foundation::make_data(std::move(record)));
    delegate()->netServiceDidResolveAddress(std::static_pointer_cast<NetService>(shared_from_this()));
  }
  std::vector<double> resolves;
  int stops = 0;
};

// Keeps its lists without a lock, so tests must read them on the main thread, where the provider
// runs.
class Reports : public DiscoveryProviderDelegate {
 public:
  void discoveryProviderDidFindService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr& d) override {
    found.push_back(d);
  }
  void discoveryProviderDidLoseService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr& d) override {
    lost.push_back(d);
  }
  void discoveryProviderDidFailWithError(const DiscoveryProviderPtr&, const foundation::ErrorPtr&) override {
    ++failures;
  }
  std::vector<ServiceDescriptionPtr> found, lost;
  int failures = 0;
};

// Connects both directions: the provider gets the scripted browser before discovery starts, and
// the browser gets the provider as its delegate. The DIAL filter has only an "ssdp" part and is
// there to show that it starts no Bonjour search.
struct ScriptedRun {
  std::shared_ptr<ZeroConfDiscoveryProvider> provider = ZeroConfDiscoveryProvider::make();
  std::shared_ptr<ScriptedBrowser> browser = ScriptedBrowser::make();
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  ScriptedRun() {
    provider->setDelegate(reports);
    provider->addDeviceFilter({{"serviceId", "Roku"}, {"zeroconf", {{"filter", "_roku._tcp"}}}});
    provider->addDeviceFilter({{"serviceId", "DIAL"}, {"ssdp", {{"filter", "urn:dial"}}}});
    provider->setNetServiceBrowser(browser);
    browser->setDelegate(provider);
  }
};

TEST(ZeroConfDiscoveryProvider, ResolvesEachServiceOnceAndReportsItFoundAndLost) {
  run_on_main([] {
    ScriptedRun run;
    run.provider->startDiscovery();
    EXPECT_TRUE(run.provider->isRunning());
    // One search for two filters: the DIAL filter adds none, and the type gains its trailing dot.
    EXPECT_EQ(run.browser->searches, std::vector<std::string>{"_roku._tcp local."});

    auto living_room = std::make_shared<ScriptedService>("Living Room");
    run.browser->find(living_room, true);
    run.browser->find(living_room, true);  // again while it resolves
    // Two reports of the same service lead to a single resolution, with a timeout of 5 seconds.
    EXPECT_EQ(living_room->resolves, std::vector<double>{5.0});
    EXPECT_EQ(run.browser->stops, 0);  // more were coming
    auto kitchen = std::make_shared<ScriptedService>("Kitchen");
    run.browser->find(kitchen, false);
    // The batch is complete, so browsing stops even though both services are still being resolved.
    EXPECT_EQ(run.browser->stops, 1);

    // Two addresses are given and one service is reported, under the IPv4 address that stands
    // first.
    living_room->resolve({ipv4("192.168.1.20", 8060), ipv6("fe80::1", 8060)},
                         txt({"model=3930X", "deviceid=AA:BB:CC:DD:EE:FF"}));
    ASSERT_EQ(run.reports->found.size(), 1u);
    auto d = run.reports->found[0];
    EXPECT_EQ(d->address(), "192.168.1.20");
    EXPECT_EQ(d->port(), 8060u);
    EXPECT_EQ(d->UUID(), "AA:BB:CC:DD:EE");
    EXPECT_EQ(d->friendlyName(), "Living Room");
    EXPECT_EQ(d->serviceId(), "Roku");
    EXPECT_EQ(d->commandURL(), "http://192.168.1.20:8060/");
    // The provider detaches itself once a service is resolved, so later callbacks from that
    // service no longer reach it.
    EXPECT_EQ(living_room->delegate(), nullptr);

    // Found again once discovered: nothing, and the browser keeps browsing.
    run.browser->find(living_room, false);
    EXPECT_EQ(living_room->resolves.size(), 1u);
    EXPECT_EQ(run.browser->stops, 1);

    // The kitchen was found but not reported to the delegate, so its removal must not produce a
    // loss without a matching find.
    run.browser->remove(kitchen, false);  // never resolved: nothing to lose
    EXPECT_TRUE(run.reports->lost.empty());
    run.browser->remove(living_room, false);
    ASSERT_EQ(run.reports->lost.size(), 1u);
    // Compares pointers: the loss carries the very description object that was reported as found,
    // so a delegate can match the two by identity.
    EXPECT_EQ(run.reports->lost[0], d);
    EXPECT_EQ(run.browser->stops, 2);
    EXPECT_EQ(run.reports->failures, 0);
    run.provider->stopDiscovery();
  });
}

// Without a device id the service name serves as UUID. An IPv6 address is put in brackets in the
// URL, where its colons would otherwise run into the port. The fallback address does not affect
// the id, which still comes from the TXT record.
TEST(ZeroConfDiscoveryProvider, ReportsEachAddressFamilyAndFallsBackToTheName) {
  struct Case {
    const char* what;
    Data address;
    Data record;
    const char* address_text;
    uint64_t port;
    const char* uuid;
    const char* url;
  };
  const Case cases[] = {
      {"IPv4 without TXT key", ipv4("10.0.0.7", 8060), txt({"x=1"}), "10.0.0.7", 8060, "TV", "http://10.0.0.7:8060/"},
      {"IPv6", ipv6("fe80::1:2", 7000), Data{0}, "fe80::1:2", 7000, "TV", "http://[fe80::1:2]:7000/"},
      {"another family", unix_address(), txt({"deviceid=0123456789ABCDEF"}), "0.0.0.0", 7000, "0123456789ABCD",
       "http://0.0.0.0:7000/"},
  };
  for (const auto& c : cases) {
    run_on_main([&] {
      ScriptedRun run;
      run.provider->startDiscovery();
      auto service = std::make_shared<ScriptedService>("TV");
      run.browser->find(service, false);
      service->resolve({c.address}, c.record);
      // A failed ASSERT leaves only this lambda, so the remaining cases still run.
      ASSERT_EQ(run.reports->found.size(), 1u) << c.what;
      auto d = run.reports->found[0];
      EXPECT_EQ(d->address(), c.address_text) << c.what;
      EXPECT_EQ(d->port(), c.port) << c.what;
      EXPECT_EQ(d->UUID(), c.uuid) << c.what;
      EXPECT_EQ(d->commandURL(), c.url) << c.what;
      run.provider->stopDiscovery();
    });
  }
}

TEST(ZeroConfDiscoveryProvider, StoppingForgetsEverythingAndEndsResolutions) {
  // Two services are at different stages when the stop comes: one already reported, the other
  // still resolving. Stopping has to clear both.
  run_on_main([] {
    ScriptedRun run;
    run.provider->startDiscovery();
    run.provider->startDiscovery();  // running: nothing
    EXPECT_EQ(run.browser->searches.size(), 1u);

    auto found = std::make_shared<ScriptedService>("Found");
    run.browser->find(found, true);
    found->resolve({ipv4("10.0.0.7", 8060)}, Data{0});
    auto pending = std::make_shared<ScriptedService>("Pending");
    run.browser->find(pending, false);

    run.provider->stopDiscovery();
    EXPECT_FALSE(run.provider->isRunning());
    // The unfinished resolution is stopped and detached, so it cannot report a service after the
    // run has ended.
    EXPECT_EQ(pending->stops, 1);
    EXPECT_EQ(pending->delegate(), nullptr);
    run.browser->remove(found, false);
    EXPECT_TRUE(run.reports->lost.empty());  // nothing is reported lost by a stop

    // A new run starts empty: the same services are resolved again.
    run.provider->startDiscovery();
    run.browser->find(found, false);
    // One resolution from each run. Had the provider remembered the service as discovered, the
    // second find would have been ignored.
    EXPECT_EQ(found->resolves.size(), 2u);
    run.provider->stopDiscovery();
  });
}

TEST(ZeroConfDiscoveryProvider, FindsAServicePublishedOnAnotherHostAndLosesIt) {
  std::string why;
  auto network = test::PrivateBonjour::make(&why);
  if (!network) GTEST_SKIP() << why;
  // Set before discovery starts, so that the provider reaches the private daemon rather than the
  // one of the machine.
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", network->desktop_bus());
  auto roku = network->publish("Living Room", "_roku._tcp", 8060, {"deviceid=YN00AB123456789"});
  ASSERT_TRUE(roku);

  auto reports = std::make_shared<Reports>();
  auto provider = ZeroConfDiscoveryProvider::make();
  run_on_main([&] {
    provider->setDelegate(reports);
    provider->addDeviceFilter({{"serviceId", "Roku"}, {"zeroconf", {{"filter", "_roku._tcp"}}}});
    provider->startDiscovery();
  });
  // The lists are filled on the main thread, so their size is read there too.
  auto count = [&](const std::vector<ServiceDescriptionPtr>& list) {
    std::size_t n = 0;
    run_on_main([&] { n = list.size(); });
    return n;
  };
  ASSERT_TRUE(test::wait_until([&] { return count(reports->found) == 1; }, 20s));
  ServiceDescriptionPtr d;
  run_on_main([&] { d = reports->found[0]; });
  EXPECT_EQ(d->address(), network->tv_address());
  EXPECT_EQ(d->port(), 8060u);
  // The published id has 15 characters, and the final 9 is cut off.
  EXPECT_EQ(d->UUID(), "YN00AB12345678");
  EXPECT_EQ(d->serviceId(), "Roku");
  EXPECT_EQ(d->commandURL(), "http://" + network->tv_address() + ":8060/");

  // The first pass stops browsing once it has what came; the timer's next pass browses on,
  // and then the service's end is seen.
  run_on_main([&] { provider->searchForServices(); });
  roku.reset();
  EXPECT_TRUE(test::wait_until([&] { return count(reports->lost) == 1; }, 20s));
  // The second pass did not report the known service as found again.
  EXPECT_EQ(count(reports->found), 1u);
  run_on_main([&] { provider->stopDiscovery(); });
}

TEST(ZeroConfDiscoveryProvider, WithoutADaemonFindsNothingAndSaysSoOnce) {
  // Points the bus at a socket path inside the test's home, so that connecting fails whether or
  // not the machine runs a daemon.
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (test::home() / "no-bus").string());
  test::LogCapture log;
  auto reports = std::make_shared<Reports>();
  auto provider = ZeroConfDiscoveryProvider::make();
  run_on_main([&] {
    provider->setDelegate(reports);
    provider->addDeviceFilter({{"serviceId", "Roku"}, {"zeroconf", {{"filter", "_roku._tcp"}}}});
    provider->startDiscovery();
    // Together with the start this makes three attempts to browse, yet the log may hold only one
    // line about the daemon.
    provider->searchForServices();
    provider->searchForServices();
  });
  run_on_main([&] {
    EXPECT_TRUE(reports->found.empty());
    provider->stopDiscovery();
  });
  auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Avahi daemon cannot be reached") != std::string::npos; }),
            1)
      << testing::PrintToString(lines);
}

}  // namespace
}  // namespace pavonar::discovery
