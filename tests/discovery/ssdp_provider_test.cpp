// The SSDP provider's answer handling and description fetch, fed answers directly (no
// multicast): a loopback HTTP server plays each device's description.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "discovery/ssdp_discovery_provider.h"
#include "platform/device/device.h"
#include "platform/foundation/scripted_http_server.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedReply;
using json = nlohmann::ordered_json;

class RecordingProviderDelegate : public DiscoveryProviderDelegate {
 public:
  void discoveryProviderDidFindService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr& d) override {
    std::lock_guard lock(mutex_);
    found_.push_back(d);
  }
  void discoveryProviderDidLoseService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr& d) override {
    std::lock_guard lock(mutex_);
    lost_.push_back(d);
  }
  void discoveryProviderDidFailWithError(const DiscoveryProviderPtr&, const foundation::ErrorPtr&) override {}
  std::vector<ServiceDescriptionPtr> found() const {
    std::lock_guard lock(mutex_);
    return found_;
  }
  std::vector<ServiceDescriptionPtr> lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ServiceDescriptionPtr> found_, lost_;
};

// The recorded Roku TV description, with its model name and number set to one code.
std::string roku_description(const std::string& code = "3930X") {
  std::ifstream in(std::string(std::getenv("PAVONAR_SOURCE_DIR")) + "/tools/roku-sim/fixtures/description.xml");
  std::stringstream text;
  text << in.rdbuf();
  std::string xml = text.str();
  for (const std::string element : {"modelName", "modelNumber"}) {
    const auto start = xml.find("<" + element + ">") + element.size() + 2;
    xml.replace(start, xml.find("</" + element + ">") - start, code);
  }
  return xml;
}

std::string answer(const std::string& st, const std::string& usn, const std::string& location, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) + " OK\r\nCACHE-CONTROL: max-age=3600\r\nST: " + st + "\r\nUSN: " + usn +
         "\r\nLOCATION: " + location + "\r\n\r\n";
}

struct Harness {
  std::shared_ptr<SSDPDiscoveryProvider> provider = SSDPDiscoveryProvider::init();
  std::shared_ptr<RecordingProviderDelegate> delegate = std::make_shared<RecordingProviderDelegate>();

  using Filters = std::vector<std::pair<std::string, std::string>>;
  explicit Harness(Filters filters = {{"Roku", "roku:ecp"}}) {
    provider->setDelegate(delegate);
    for (const auto& [id, target] : filters) provider->addDeviceFilter({{"serviceId", id}, {"ssdp", {{"filter", target}}}});
  }
  void receive(const std::string& datagram, const std::string& from = "127.0.0.1") {
    test::run_on_main([&] { provider->socketDidReceiveDataFromAddress(nullptr, datagram, from); });
  }
  bool settled() const { return provider->helloDevices().empty(); }
  // The known (or pending) services whose USN gave `uuid`, and the first of them.
  std::size_t known(const std::string& uuid) const { return count(provider->foundServices(), uuid); }
  std::size_t pending(const std::string& uuid) const { return count(provider->helloDevices(), uuid); }
  ServiceDescriptionPtr knownService(const std::string& uuid) const {
    for (const auto& [key, service] : provider->foundServices())
      if (service->UUID() == uuid) return service;
    return nullptr;
  }

 private:
  static std::size_t count(const auto& entries, const std::string& uuid) {
    return std::count_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.second->UUID() == uuid; });
  }
};

TEST(SSDPDiscoveryProvider, UuidOfAUsn) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"uuid:abc::urn:x", "abc"},
      {"uuid:a::b::c", "a::b"},
      {"uuid:roku:ecp:X1", "roku:ecp:X1"},
      {"xyz-uuid:abc::urn:x", "abc"},
      {"uuid:", std::nullopt},
      {"uuid:::", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [usn, uuid] : cases) EXPECT_EQ(SSDPDiscoveryProvider::uuidFromUSN(usn), uuid) << usn;
}

TEST(SSDPDiscoveryProvider, ANewServiceIsDescribedOnceAndReportedForEachOfItsFilters) {
  Harness h({{"Roku", "roku:ecp"}, {"RokuToo", "roku:ecp"}, {"DIAL", "urn:dial-multiscreen-org:service:dial:1"}});
  // Slow enough that the second answer arrives while the description is being fetched.
  ScriptedHttpServer server([](const test::ReceivedRequest&) {
    ScriptedReply reply = ScriptedReply::http(200, roku_description(), {"Application-URL: http://10.0.0.9:8060/dial"});
    reply.pieces = {reply.pieces[0].substr(0, 20), reply.pieces[0].substr(20)};
    reply.pause = std::chrono::milliseconds(300);
    return reply;
  });
  const std::string datagram = answer("roku:ecp", "uuid:roku:ecp:X1", server.url("/"));
  h.receive(datagram);
  h.receive(datagram);
  ASSERT_TRUE(test::wait_until([&] { return h.delegate->found().size() == 2; }));
  ASSERT_TRUE(test::wait_until([&] { return h.settled(); }));
  EXPECT_EQ(server.received().size(), 1u);

  const auto found = h.delegate->found();
  EXPECT_EQ(found[0]->serviceId(), "Roku");
  EXPECT_EQ(found[1]->serviceId(), "RokuToo");
  const auto& d = *found[0];
  EXPECT_EQ(d.UUID(), "roku:ecp:X1");
  EXPECT_EQ(d.type(), "roku:ecp");
  EXPECT_EQ(d.address(), "127.0.0.1");
  EXPECT_EQ(d.port(), 3001u);
  EXPECT_EQ(d.friendlyName(), "Whcowork TV");
  EXPECT_EQ(d.manufacturer(), "Roku");
  EXPECT_EQ(d.modelName(), "Roku Express");
  EXPECT_EQ(d.modelNumber(), "- 3930X");
  EXPECT_EQ(d.modelDescription(), "Roku Streaming Player Network Media");
  EXPECT_EQ(d.commandURL(), server.url("/"));
  EXPECT_EQ(d.locationXML(), roku_description());
  ASSERT_TRUE(d.serviceList().is_array());
  EXPECT_EQ(d.serviceList().size(), 2u);
  ASSERT_TRUE(d.locationResponseHeaders());
  EXPECT_EQ(d.locationResponseHeaders()->at("Application-URL"), "http://10.0.0.9:8060/dial");

  // Known: a later answer only refreshes it. The same USN from another address is no word of
  // this service (and its Location, not at its sender, is not asked).
  auto clock = std::make_shared<std::atomic<double>>(now_since_1970() + 100.0);
  h.provider->setClockForTesting([clock] { return clock->load(); });
  h.receive(datagram, "10.0.0.77");
  EXPECT_LT(h.knownService("roku:ecp:X1")->lastDetection(), clock->load());
  h.receive(datagram);
  const auto known = h.knownService("roku:ecp:X1");
  EXPECT_EQ(known->lastDetection(), clock->load());
  EXPECT_EQ(known->address(), "127.0.0.1");
  EXPECT_EQ(h.known("roku:ecp:X1"), 1u);
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_TRUE(h.settled());
}

TEST(SSDPDiscoveryProvider, UnwantedDatagramsChangeNothing) {
  Harness h;
  ScriptedHttpServer server([](const test::ReceivedRequest&) { return ScriptedReply::http(200, roku_description()); });
  const std::string location = server.url("/");
  const std::string datagrams[] = {
      answer("urn:schemas-upnp-org:device:MediaRenderer:1", "uuid:a::b", location),  // not our target
      answer("roku:ecp", "uuid:a::b", location, 404),
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: roku:ecp\r\nNTS: ssdp:alive\r\nUSN: uuid:a::b\r\n"
      "LOCATION: " + location + "\r\n\r\n",
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nST: roku:ecp\r\n\r\n",
      "HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: " + location + "\r\n\r\n",          // no USN
      answer("roku:ecp", "uuid:", location),
      "HTTP/1.1 200 OK\r\nST: roku:ecp\r\nUSN: uuid:a::b\r\n\r\n",                       // no Location
      answer("roku:ecp", "uuid:a::b", location).substr(0, 60),                           // cut short
      std::string(70000, 'x'),
      std::string("HTTP/1.1 200 OK\r\nST: roku:ecp\r\n\0\r\n\r\n", 35),
  };
  for (const auto& datagram : datagrams) h.receive(datagram);
  test::run_on_main([] {});
  EXPECT_TRUE(h.settled());
  EXPECT_TRUE(h.provider->foundServices().empty());
  EXPECT_TRUE(server.received().empty());
}

TEST(SSDPDiscoveryProvider, AServiceWhoseDescriptionFailsIsForgottenAndFetchedAgainLater) {
  struct Case {
    const char* what;
    std::function<ScriptedReply(const test::ReceivedRequest&)> reply;
  };
  const Case cases[] = {
      {"an error page", [](auto&) { return ScriptedReply::http(500, "<html>oops"); }},
      {"no root device", [](auto&) { return ScriptedReply::http(200, "<root><other/></root>"); }},
      {"a redirect loop", [](auto& r) { return ScriptedReply::http(302, "", {"Location: " + r.target}); }},
      {"over the size limit",
       [](auto&) {
         std::string big = roku_description();
         big.insert(big.find("<device>"), std::string(SSDPDiscoveryProvider::kMaximumDescriptionSize, ' '));
         return ScriptedReply::http(200, big);
       }},
      {"trickled past the deadline",
       [](auto&) {
         // A byte at a time, each well within the idle time-out, the whole far beyond the deadline.
         ScriptedReply reply = ScriptedReply::http(200, roku_description());
         const std::string whole = reply.pieces[0];
         reply.pieces.clear();
         for (const char c : whole.substr(0, 20)) reply.pieces.emplace_back(1, c);
         reply.pieces.push_back(whole.substr(20));
         reply.pause = std::chrono::milliseconds(
             static_cast<int>(SSDPDiscoveryProvider::kDescriptionDeadline * 1000 / 10));
         return reply;
       }},
  };
  for (const auto& c : cases) {
    Harness h;
    std::atomic<bool> healthy{false};
    ScriptedHttpServer server([&](const test::ReceivedRequest& request) {
      return healthy ? ScriptedReply::http(200, roku_description()) : c.reply(request);
    });
    const std::string datagram = answer("roku:ecp", "uuid:roku:ecp:X1", server.url("/d"));
    h.receive(datagram);
    ASSERT_TRUE(test::wait_until([&] { return h.settled(); })) << c.what;
    EXPECT_TRUE(h.delegate->found().empty()) << c.what;
    EXPECT_TRUE(h.provider->foundServices().empty()) << c.what;
    healthy = true;
    h.receive(datagram);
    EXPECT_TRUE(test::wait_until([&] { return h.delegate->found().size() == 1; })) << c.what;
  }
}

TEST(SSDPDiscoveryProvider, AFloodOfNewServicesIsBoundedWithOneLinePerCause) {
  test::LogCapture log;
  Harness h;
  // Description servers that never answer, each at a sender's own address.
  auto silent = [](const test::ReceivedRequest&) { return ScriptedReply::none(); };
  ScriptedHttpServer server(silent);
  for (int i = 0; i < 300; ++i) h.receive(answer("roku:ecp", "uuid:flood-" + std::to_string(i) + "::x", server.url("/")));
  EXPECT_EQ(h.provider->helloDevices().size(), SSDPDiscoveryProvider::kMaximumPendingPerAddress);
  std::vector<std::unique_ptr<ScriptedHttpServer>> senders;
  for (int sender = 0; sender < 20; ++sender) {
    const std::string address = "127.0.1." + std::to_string(sender + 1);
    senders.push_back(std::make_unique<ScriptedHttpServer>(silent, address));
    for (int i = 0; i < 40; ++i) {
      h.receive(answer("roku:ecp", "uuid:s" + std::to_string(sender) + "-" + std::to_string(i) + "::x",
                       senders.back()->url("/")),
                address);
    }
  }
  EXPECT_EQ(h.provider->helloDevices().size(), SSDPDiscoveryProvider::kMaximumPendingDescriptions);
  // The five senders after the first sixteen each took one slot of a sender holding several.
  EXPECT_EQ(h.provider->abandonedFetches(), 5u);
  for (const char* cause : {"fetched at once from one address", "that may be fetched at once",
                            "being fetched beyond one per search target"}) {
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(cause) != std::string::npos; }),
              1)
        << cause;
  }
}

// The recorded Roku's description with the request's path as its UDN: each path is a device
// of its own, so that every one of its services is confirmed.
ScriptedReply device_at_path(const test::ReceivedRequest& request, const std::string& name = "Whcowork TV") {
  std::string xml = roku_description();
  const auto udn = xml.find("<UDN>") + 5;
  xml.replace(udn, xml.find("</UDN>") - udn, "uuid:" + request.target.substr(1));
  const auto friendly = xml.find("<friendlyName>") + 14;
  xml.replace(friendly, xml.find("</friendlyName>") - friendly, name);
  return ScriptedReply::http(200, xml);
}

// `count` answers from the server's address, each a service at a path of its own.
void answer_from(Harness& h, const ScriptedHttpServer& server, const std::string& address, const std::string& prefix,
                 std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = prefix + "-" + std::to_string(i);
    h.receive(answer("roku:ecp", "uuid:" + name + "::x", server.url("/" + name)), address);
  }
}

// Fakes from a few addresses hold one of the shared bounds (descriptions that trickle and
// fill the fetches in flight, or services that fill the services kept); a device answering
// from an address of its own is still taken and found, in place of an entry of a fake.
TEST(SSDPDiscoveryProvider, FewSendersHoldingASharedBoundCannotKeepANewDeviceOut) {
  struct Case {
    const char* what;
    std::size_t addresses, perAddress;
    bool answered;  // whether the fakes' descriptions are served (else never answered)
  };
  const Case cases[] = {
      {"fetches in flight", SSDPDiscoveryProvider::kMaximumPendingDescriptions /
                                SSDPDiscoveryProvider::kMaximumPendingPerAddress,
       SSDPDiscoveryProvider::kMaximumPendingPerAddress, false},
      {"services kept", SSDPDiscoveryProvider::kMaximumServicesPerTarget / SSDPDiscoveryProvider::kMaximumServicesPerAddress,
       SSDPDiscoveryProvider::kMaximumServicesPerAddress, true},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    Harness h;
    auto tick = std::make_shared<std::atomic<double>>(1000.0);
    h.provider->setClockForTesting([tick] { return tick->fetch_add(0.001); });
    std::vector<std::unique_ptr<ScriptedHttpServer>> fakes;
    for (std::size_t a = 0; a < c.addresses; ++a) {
      const std::string address = "127.0.5." + std::to_string(a + 1);
      fakes.push_back(std::make_unique<ScriptedHttpServer>(
          [answered = c.answered](const test::ReceivedRequest& r) {
            return answered ? device_at_path(r) : ScriptedReply::none();
          },
          address));
      // In steps that the fetches in flight at one address allow; services to be found one at a
      // time, since fetches in flight together finish (and are found) in any order.
      const std::size_t step = c.answered ? 1 : SSDPDiscoveryProvider::kMaximumPendingPerAddress;
      for (std::size_t done = 0; done < c.perAddress; done += step) {
        answer_from(h, *fakes.back(), address, "fake" + std::to_string(a) + "-" + std::to_string(done), step);
        if (c.answered) {
          ASSERT_TRUE(test::wait_until([&] { return h.settled(); })) << c.what;
        }
      }
    }
    const std::size_t held = c.answered ? h.provider->foundServices().size() : h.provider->helloDevices().size();
    ASSERT_EQ(held, c.addresses * c.perAddress) << c.what;

    ScriptedHttpServer device([](const test::ReceivedRequest& r) { return device_at_path(r, "Real TV"); },
                              "127.0.9.1");
    answer_from(h, device, "127.0.9.1", "real", 1);
    ASSERT_TRUE(test::wait_until([&] {
      return h.known("real-0") == 1 && h.pending("real-0") == 0;
    })) << c.what;
    test::run_on_main([] {});
    ASSERT_EQ(h.delegate->found().size(), held * c.answered + 1) << c.what;
    EXPECT_EQ(h.delegate->found().back()->friendlyName(), "Real TV") << c.what;
    // Nothing is reported lost: the fake keeps services of the same target.
    EXPECT_TRUE(h.delegate->lost().empty()) << c.what;
    if (c.answered) {
      // A fake's first service is kept, its second (the first found beyond it) forgotten.
      EXPECT_EQ(h.known("fake0-0-0"), 1u) << c.what;
      EXPECT_EQ(h.known("fake0-1-0"), 0u) << c.what;
      EXPECT_EQ(h.provider->foundServices().size(), SSDPDiscoveryProvider::kMaximumServicesPerTarget) << c.what;
    } else {
      EXPECT_EQ(h.provider->helloDevices().size(), held - 1) << c.what;
    }
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("for answers from addresses with none") !=
                                                                 std::string::npos; }),
              1)
        << c.what;
  }
}

// A device found first keeps its services when the services kept of a target fill up: a Roku
// answers two targets (ECP and DIAL) with one service each, and neither is given up for an
// address that answers later. Only services beyond the first found of a target at an address
// are, of the address holding the most, the first found beyond that one, however long ago
// each was last heard and whatever the addresses' text.
TEST(SSDPDiscoveryProvider, AFoundDeviceIsNotPutOutWhenTheServicesKeptFill) {
  test::LogCapture log;
  const std::string dial = "urn:dial-multiscreen-org:service:dial:1";
  Harness h({{"Roku", "roku:ecp"}, {"DIAL", dial}});
  auto tick = std::make_shared<std::atomic<double>>(1000.0);
  h.provider->setClockForTesting([tick] { return tick->fetch_add(0.001); });
  // One server for every address (each Location names its sender's own address).
  ScriptedHttpServer server(
      [](const test::ReceivedRequest& r) {
        return r.target == "/roku" ? ScriptedReply::http(200, roku_description()) : device_at_path(r);
      },
      "0.0.0.0");
  const auto service = [&](const std::string& address, const std::string& name) {
    h.receive(answer("roku:ecp", "uuid:" + name + "::x", "http://" + address + ":" + std::to_string(server.port()) + "/" + name),
              address);
  };
  const std::string roku = "127.0.8.1";
  const std::string location = "http://" + roku + ":" + std::to_string(server.port()) + "/roku";
  h.receive(answer("roku:ecp", "uuid:roku:ecp:X1", location), roku);
  h.receive(answer(dial, "uuid:29780022-9c0c-10ef-808f-00f48d382d34::" + dial, location), roku);
  ASSERT_TRUE(test::wait_until([&] { return h.provider->foundServices().size() == 2 && h.settled(); }));

  // Two addresses with two services of one target each; the later one is first in text order.
  for (const auto& [address, prefix] : {std::pair{"127.0.7.9", "older"}, std::pair{"127.0.7.10", "newer"}}) {
    for (int i = 0; i < 2; ++i) {
      service(address, prefix + std::string("-") + std::to_string(i));
      ASSERT_TRUE(test::wait_until([&] { return h.settled(); }));
    }
  }
  // The first found of each address answers again: the second is now the least recently heard.
  for (const auto& [address, name] : {std::pair{"127.0.7.9", "older-0"}, std::pair{"127.0.7.10", "newer-0"}}) {
    service(address, name);
  }
  // Addresses with one service each fill the rest of the target's, in steps the fetches in
  // flight allow; the Roku's DIAL service counts for its own target.
  const std::size_t singles = SSDPDiscoveryProvider::kMaximumServicesPerTarget - 5;
  for (std::size_t i = 0; i < singles; ++i) {
    service("127.0.5." + std::to_string(i + 1), "single-" + std::to_string(i));
    if ((i + 1) % SSDPDiscoveryProvider::kMaximumPendingDescriptions == 0 || i + 1 == singles) {
      ASSERT_TRUE(test::wait_until([&] { return h.settled(); }));
    }
  }
  ASSERT_EQ(h.provider->foundServices().size(), SSDPDiscoveryProvider::kMaximumServicesPerTarget + 1);

  // Each newcomer takes the place of a second service of an address, the first found first.
  for (const auto& [n, gone] : {std::pair{1, "older-1"}, std::pair{2, "newer-1"}}) {
    const std::string name = "new-" + std::to_string(n);
    service("127.0.6." + std::to_string(n), name);
    ASSERT_TRUE(test::wait_until([&] { return h.known(name) == 1 && h.settled(); })) << name;
    EXPECT_EQ(h.known(gone), 0u) << name;
  }
  // No address holds more than one per target now: a further newcomer is ignored, with a line.
  service("127.0.6.3", "new-3");
  test::run_on_main([] {});
  EXPECT_TRUE(h.settled());
  EXPECT_EQ(h.known("new-3"), 0u);
  for (const char* kept : {"roku:ecp:X1", "29780022-9c0c-10ef-808f-00f48d382d34", "older-0", "newer-0"}) {
    EXPECT_EQ(h.known(kept), 1u) << kept;
  }
  EXPECT_EQ(h.provider->foundServices().size(), SSDPDiscoveryProvider::kMaximumServicesPerTarget + 1);
  EXPECT_TRUE(h.delegate->lost().empty());
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("beyond the services kept for a search target") != std::string::npos; }),
            1);
}

// An address keeps at most eight services, however many its device's descriptions confirm;
// answers for more are not even fetched, and are ignored with one line.
TEST(SSDPDiscoveryProvider, AnAddressKeepsAtMostEightServices) {
  test::LogCapture log;
  Harness h;
  ScriptedHttpServer server([](const test::ReceivedRequest& r) { return device_at_path(r); });
  const std::size_t limit = SSDPDiscoveryProvider::kMaximumServicesPerAddress;
  const std::size_t step = SSDPDiscoveryProvider::kMaximumPendingPerAddress;
  for (std::size_t done = 0; done < limit + 2 * step; done += step) {
    answer_from(h, server, "127.0.0.1", "svc" + std::to_string(done), step);
    ASSERT_TRUE(test::wait_until([&] { return h.settled(); }));
  }
  test::run_on_main([] {});
  EXPECT_EQ(h.provider->foundServices().size(), limit);
  EXPECT_EQ(h.delegate->found().size(), limit);
  EXPECT_EQ(server.received().size(), limit);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("beyond the services kept per address") != std::string::npos;
                          }),
            1);
}

// A gate that a description server's script waits at (bounded), until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

// At the fetches' bound a sender's first answer is kept and its newest given up. A fetch given
// up for another sender runs on; when it ends while a later answer of the same service is
// being described, it is ignored and the later description is the one taken.
TEST(SSDPDiscoveryProvider, AFetchGivenUpCannotFillALaterEntryOfItsService) {
  Harness h;
  auto tick = std::make_shared<std::atomic<double>>(1000.0);
  h.provider->setClockForTesting([tick] { return tick->fetch_add(0.001); });
  auto first = std::make_shared<Gate>(), second = std::make_shared<Gate>();
  const std::string busy = "127.0.6.1";
  ScriptedHttpServer older([first](const test::ReceivedRequest& r) {
    first->wait();
    return device_at_path(r, "Older");
  }, busy);
  ScriptedHttpServer newer([second](const test::ReceivedRequest& r) {
    second->wait();
    return device_at_path(r, "Newer");
  }, busy);
  auto silent = [](const test::ReceivedRequest&) { return ScriptedReply::none(); };
  ScriptedHttpServer busySilent(silent, busy);
  std::vector<std::unique_ptr<ScriptedHttpServer>> others;
  struct Opener {
    std::vector<std::shared_ptr<Gate>> gates;
    ~Opener() {
      for (const auto& gate : gates) gate->release();
    }
  } opener{{first, second}};

  // The busy address holds the most fetches; its newest is the service that will be given up.
  answer_from(h, busySilent, busy, "busy", SSDPDiscoveryProvider::kMaximumPendingPerAddress - 1);
  h.receive(answer("roku:ecp", "uuid:svc::x", older.url("/svc")), busy);
  const std::size_t rest = SSDPDiscoveryProvider::kMaximumPendingDescriptions - SSDPDiscoveryProvider::kMaximumPendingPerAddress;
  const std::size_t perOther = SSDPDiscoveryProvider::kMaximumPendingPerAddress - 1;
  for (std::size_t a = 0; a < rest / perOther; ++a) {
    const std::string address = "127.0.5." + std::to_string(a + 1);
    others.push_back(std::make_unique<ScriptedHttpServer>(silent, address));
    answer_from(h, *others.back(), address, "other" + std::to_string(a), perOther);
  }
  ASSERT_EQ(h.provider->helloDevices().size(), SSDPDiscoveryProvider::kMaximumPendingDescriptions);
  ASSERT_TRUE(test::wait_until([&] { return older.received().size() == 1; }));

  ScriptedHttpServer device([](const test::ReceivedRequest& r) { return device_at_path(r); }, "127.0.9.1");
  answer_from(h, device, "127.0.9.1", "real", 1);
  ASSERT_TRUE(test::wait_until([&] {
    return h.known("real-0") == 1 && h.pending("real-0") == 0;
  }));
  EXPECT_EQ(h.provider->abandonedFetches(), 1u);
  EXPECT_EQ(h.pending("svc"), 0u);
  EXPECT_EQ(h.pending("busy-0"), 1u);

  // The service answers again, and is described anew while the given-up fetch ends.
  h.receive(answer("roku:ecp", "uuid:svc::x", newer.url("/svc")), busy);
  ASSERT_TRUE(test::wait_until([&] { return newer.received().size() == 1; }));
  first->release();
  ASSERT_TRUE(test::wait_until([&] { return h.provider->abandonedFetches() == 0; }));
  test::run_on_main([] {});
  EXPECT_EQ(h.known("svc"), 0u);
  EXPECT_EQ(h.pending("svc"), 1u);

  second->release();
  ASSERT_TRUE(test::wait_until([&] { return h.known("svc") == 1; }));
  EXPECT_EQ(h.knownService("svc")->friendlyName(), "Newer");
}

// The description is asked of the answer's sender alone: not of a name, not of this machine
// for an answer from elsewhere, not of a third host after a redirect.
TEST(SSDPDiscoveryProvider, TheDescriptionIsFetchedOnlyFromTheSendersOwnAddress) {
  Harness h;
  ScriptedHttpServer canary([](const test::ReceivedRequest&) { return ScriptedReply::http(200, roku_description()); });
  const std::string port = std::to_string(canary.port());
  const std::pair<std::string, std::string> refused[] = {
      {"http://127.0.0.1:" + port + "/", "10.0.0.9"},               // this machine, for a LAN sender
      {"http://localhost:" + port + "/", "127.0.0.1"},              // a name
      {"http://10.0.0.9@127.0.0.1:" + port + "/", "10.0.0.9"},      // user information in front
      {"http://[::1]:" + port + "/", "127.0.0.1"},                  // not IPv4
      {"http://10.0.0.9:" + port + "/", "10.0.0.10"},               // another host of the network
      {"file:///etc/passwd", "127.0.0.1"},
  };
  int n = 0;
  for (const auto& [location, from] : refused) {
    h.receive(answer("roku:ecp", "uuid:r" + std::to_string(++n) + "::x", location), from);
  }
  // A redirect from the sender to a third address is not followed.
  ScriptedHttpServer third([](const test::ReceivedRequest&) { return ScriptedReply::http(200, roku_description()); },
                           "127.0.0.2");
  ScriptedHttpServer sender([&](const test::ReceivedRequest&) {
    return ScriptedReply::http(302, "", {"Location: " + third.url("/")});
  });
  h.receive(answer("roku:ecp", "uuid:redirected::x", sender.url("/")));
  ASSERT_TRUE(test::wait_until([&] { return sender.received().size() == 1 && h.settled(); }));
  test::run_on_main([] {});
  EXPECT_TRUE(canary.received().empty());
  EXPECT_TRUE(third.received().empty());
  EXPECT_TRUE(h.delegate->found().empty());
  EXPECT_TRUE(h.settled());
}

// Answers from a known device's address under new USNs fetch that device's own description:
// they add nothing, and are not fetched again while they keep answering, until their memory
// has expired.
TEST(SSDPDiscoveryProvider, OtherUSNsOfAKnownDeviceAddNothingAndAreNotFetchedAgain) {
  Harness h;
  auto now = std::make_shared<std::atomic<double>>(1000.0);
  h.provider->setClockForTesting([now] { return now->load(); });
  ScriptedHttpServer device([](const test::ReceivedRequest&) { return ScriptedReply::http(200, roku_description()); });
  h.receive(answer("roku:ecp", "uuid:roku:ecp:X1", device.url("/")));
  ASSERT_TRUE(test::wait_until([&] { return h.delegate->found().size() == 1 && h.settled(); }));
  const std::size_t spoofs = SSDPDiscoveryProvider::kMaximumPendingPerAddress;
  for (std::size_t i = 0; i < spoofs; ++i) {
    h.receive(answer("roku:ecp", "uuid:roku:ecp:SPOOF" + std::to_string(i), device.url("/")));
  }
  ASSERT_TRUE(test::wait_until([&] { return device.received().size() == 1 + spoofs && h.settled(); }));
  test::run_on_main([] {});
  EXPECT_EQ(h.delegate->found().size(), 1u);
  EXPECT_EQ(h.provider->foundServices().size(), 1u);

  const auto spoofAgain = [&] {
    for (std::size_t i = 0; i < spoofs; ++i) {
      h.receive(answer("roku:ecp", "uuid:roku:ecp:SPOOF" + std::to_string(i), device.url("/")));
    }
  };
  for (int search = 0; search < 3; ++search) spoofAgain();
  test::run_on_main([] {});
  EXPECT_TRUE(h.settled());
  EXPECT_EQ(device.received().size(), 1 + spoofs);
  now->store(1000.0 + SSDPDiscoveryProvider::kAliasMemory + 1.0);
  spoofAgain();
  ASSERT_TRUE(test::wait_until([&] { return device.received().size() == 1 + 2 * spoofs && h.settled(); }));
  test::run_on_main([] {});
  EXPECT_EQ(h.delegate->found().size(), 1u);
}

// Answers that arrive together, before any service of the device is known, are described side
// by side (each port of the device answers on a thread of its own); still only one of them is
// taken when the description names none of them.
TEST(SSDPDiscoveryProvider, OfAnswersDescribedSideBySideOnlyOneUnconfirmedServiceIsTaken) {
  // Well within the services kept per address, which count a service being described too.
  const std::size_t count = SSDPDiscoveryProvider::kMaximumServicesPerAddress / 2;
  const std::string description = roku_description();
  for (int round = 0; round < 50; ++round) {
    Harness h;
    std::vector<std::unique_ptr<ScriptedHttpServer>> ports;
    for (std::size_t i = 0; i < count; ++i) {
      ports.push_back(std::make_unique<ScriptedHttpServer>(
          [&](const test::ReceivedRequest&) { return ScriptedReply::http(200, description); }));
    }
    for (std::size_t i = 0; i < count; ++i) {
      h.receive(answer("roku:ecp", "uuid:roku:ecp:TOGETHER" + std::to_string(i), ports[i]->url("/")));
    }
    ASSERT_TRUE(test::wait_until([&] {
      return h.settled() && std::all_of(ports.begin(), ports.end(), [](const auto& p) { return p->received().size() == 1; });
    }));
    test::run_on_main([] {});
    EXPECT_EQ(h.delegate->found().size(), 1u) << "round " << round;
    EXPECT_EQ(h.provider->foundServices().size(), 1u) << "round " << round;
  }
}

TEST(SSDPDiscoveryProvider, NamesAreCutAtACharacterBoundary) {
  Harness h;
  std::string name;
  for (int i = 0; i < 20000; ++i) name += "\xc3\xa9";  // é
  ScriptedHttpServer device([&](const test::ReceivedRequest&) {
    std::string xml = roku_description();
    const auto start = xml.find("<friendlyName>") + 14;
    xml.replace(start, xml.find("</friendlyName>") - start, name);
    return ScriptedReply::http(200, xml);
  });
  h.receive(answer("roku:ecp", "uuid:roku:ecp:X1", device.url("/")));
  ASSERT_TRUE(test::wait_until([&] { return h.delegate->found().size() == 1; }));
  const auto cut = h.delegate->found()[0]->friendlyName().value_or("");
  EXPECT_EQ(cut, name.substr(0, SSDPDiscoveryProvider::kMaximumNameLength));
}

// Lost at a byebye and when silent for more than 15 seconds. A device that remains at the
// address, under the same target, is reported found again at its next answer: its device may
// have held the lost one's service in its place.
TEST(SSDPDiscoveryProvider, LostAtByebyeAndWhenSilentForMoreThan15Seconds) {
  Harness h(Harness::Filters{{"Test", "urn:pavonar-test:" + std::to_string(getpid())}});
  const std::string target = "urn:pavonar-test:" + std::to_string(getpid());
  // Three devices behind one address, each described at its own path with its own UDN.
  ScriptedHttpServer server([](const test::ReceivedRequest& r) { return device_at_path(r); });
  for (const char* name : {"a", "b", "c"}) {
    h.receive(answer(target, std::string("uuid:") + name + "::x", server.url(std::string("/") + name)));
  }
  ASSERT_TRUE(test::wait_until([&] { return h.provider->foundServices().size() == 3; }));

  // A byebye from the service's own address forgets it at once.
  h.receive("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + target +
            "\r\nNTS: ssdp:byebye\r\nUSN: uuid:c::x\r\n\r\n");
  ASSERT_TRUE(test::wait_until([&] { return h.delegate->lost().size() == 1; }));
  EXPECT_EQ(h.delegate->lost()[0]->UUID(), "c");
  EXPECT_EQ(h.delegate->lost()[0]->serviceId(), "Test");

  const auto a = h.knownService("a"), b = h.knownService("b");
  a->setLastDetection(now_since_1970() - 14.0);
  b->setLastDetection(now_since_1970() - 16.0);
  // The first pass of a run does not purge; a stop and start forgives the time in between.
  test::run_on_main([&] { h.provider->startDiscovery(); });
  EXPECT_EQ(h.provider->foundServices().size(), 2u);
  EXPECT_GT(b->lastDetection(), now_since_1970() - 5.0);
  b->setLastDetection(now_since_1970() - 16.0);
  test::run_on_main([&] { h.provider->sendRequestForFilter(target, std::nullopt, true); });
  ASSERT_TRUE(test::wait_until([&] { return h.delegate->lost().size() == 2; }));
  EXPECT_EQ(h.delegate->lost()[1]->UUID(), "b");
  EXPECT_EQ(h.known("a"), 1u);
  ASSERT_EQ(h.delegate->found().size(), 3u);
  h.receive(answer(target, "uuid:a::x", server.url("/a")));
  ASSERT_TRUE(test::wait_until([&] { return h.delegate->found().size() == 4; }));
  EXPECT_EQ(h.delegate->found()[3]->UUID(), "a");
  h.receive(answer(target, "uuid:a::x", server.url("/a")));
  test::run_on_main([] {});
  EXPECT_EQ(h.delegate->found().size(), 4u);
  EXPECT_EQ(server.received().size(), 3u);
  test::run_on_main([&] { h.provider->stopDiscovery(); });
  EXPECT_FALSE(h.provider->isRunning());
}

// A loopback UDP socket that stands where the SSDP group would be.
class SearchCatcher {
 public:
  SearchCatcher() : socket_(io_, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}
  int port() const { return socket_.local_endpoint().port(); }
  // The datagrams received until there are `count` (bounded wait).
  std::vector<std::string> receive(std::size_t count) {
    std::vector<std::string> datagrams;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (datagrams.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{socket_.native_handle(), POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      std::string buffer(65536, '\0');
      const auto n = socket_.receive(boost::asio::buffer(buffer));
      datagrams.push_back(buffer.substr(0, n));
    }
    return datagrams;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
};

constexpr const char* kDial = "urn:dial-multiscreen-org:service:dial:1";
constexpr const char* kRokuUDN = "29780022-9c0c-10ef-808f-00f48d382d34";  // of roku_description()

// What a datagram says of a found Roku counts only when the Roku says it of itself: a byebye
// is believed only as a NOTIFY from its own address for the service found there.
TEST(SSDPDiscoveryProvider, AByebyeCountsOnlyAsANotifyFromTheServicesOwnAddress) {
  Harness h({{"DIAL", kDial}, {"Roku", "roku:ecp"}});
  ScriptedHttpServer device([](const test::ReceivedRequest&) { return ScriptedReply::http(200, roku_description()); });
  h.receive(answer("roku:ecp", "uuid:roku:ecp:X1", device.url("/")));
  ASSERT_TRUE(test::wait_until([&] { return h.delegate->found().size() == 1 && h.settled(); }));

  const auto notify = [](const std::string& nt, const std::string& usn) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + nt + "\r\nNTS: ssdp:byebye\r\nUSN: " + usn +
           "\r\n\r\n";
  };
  const std::string answered = "HTTP/1.1 200 OK\r\nST: roku:ecp\r\nUSN: uuid:roku:ecp:X1\r\nNTS: ssdp:byebye\r\n\r\n";
  const struct {
    const char* what;
    std::string datagram, from;
  } ignored[] = {
      {"an answer from another address", answered, "127.0.0.2"},
      {"an answer from its own address", answered, "127.0.0.1"},
      {"an answer with a Location", answer("roku:ecp", "uuid:roku:ecp:X1\r\nNTS: ssdp:byebye", device.url("/")),
       "127.0.0.2"},
      {"a NOTIFY from another address", notify("roku:ecp", "uuid:roku:ecp:X1"), "127.0.0.2"},
      {"a NOTIFY under another target", notify(kDial, "uuid:roku:ecp:X1::" + std::string(kDial)), "127.0.0.1"},
      {"a NOTIFY for another USN of its device", notify("roku:ecp", "uuid:" + std::string(kRokuUDN)), "127.0.0.1"},
  };
  for (const auto& c : ignored) {
    h.receive(c.datagram, c.from);
    test::run_on_main([] {});
    EXPECT_TRUE(h.delegate->lost().empty()) << c.what;
    EXPECT_EQ(h.known("roku:ecp:X1"), 1u) << c.what;
  }
  EXPECT_EQ(device.received().size(), 1u);

  h.receive(notify("roku:ecp", "uuid:roku:ecp:X1"), "127.0.0.1");
  ASSERT_TRUE(test::wait_until([&] { return h.delegate->lost().size() == 1; }));
  EXPECT_EQ(h.delegate->lost()[0]->UUID(), "roku:ecp:X1");
  EXPECT_EQ(h.known("roku:ecp:X1"), 0u);
}

// A second USN that names the found Roku's UDN, from its address, is the same device: it adds
// no service, before or after the Roku's own answer, and when it goes quiet the Roku, which
// answers on under its own USN, is not reported lost. "X" and "uuid:X" are one device.
TEST(SSDPDiscoveryProvider, ASecondNameOfAFoundDeviceAddsNothingAndTakesNothingAway) {
  const std::string udn = kRokuUDN;
  const struct {
    const char* what;
    std::string described, usn;
    bool secondFirst;
  } cases[] = {
      {"after its own", "uuid:" + udn, "uuid:" + udn, false},
      {"before its own", "uuid:" + udn, "uuid:" + udn, true},
      {"with a target", "uuid:" + udn, "uuid:" + udn + "::roku:ecp", false},
      {"described without uuid:", udn, "uuid:" + udn, false},
      {"named twice uuid:", "uuid:" + udn, "uuid:uuid:" + udn, false},
  };
  for (const auto& c : cases) {
    Harness h;
    auto now = std::make_shared<std::atomic<double>>(1000.0);
    h.provider->setClockForTesting([now] { return now->load(); });
    SearchCatcher catcher;
    h.provider->setSearchDestinationForTesting("127.0.0.1", catcher.port());
    std::string xml = roku_description();
    xml.replace(xml.find("uuid:" + udn), udn.size() + 5, c.described);
    ScriptedHttpServer device([&](const test::ReceivedRequest&) { return ScriptedReply::http(200, xml); });
    const std::string own = answer("roku:ecp", "uuid:roku:ecp:X1", device.url("/"));
    const std::string second = answer("roku:ecp", c.usn, device.url("/"));
    for (const auto& datagram : c.secondFirst ? std::vector{second, own} : std::vector{own, second}) {
      h.receive(datagram);
      ASSERT_TRUE(test::wait_until([&] { return h.settled(); })) << c.what;
    }
    test::run_on_main([] {});
    EXPECT_EQ(h.delegate->found().size(), 1u) << c.what;
    EXPECT_EQ(h.provider->foundServices().size(), 1u) << c.what;

    // The second name goes quiet; the Roku answers on.
    for (const double at : {1010.0, 1020.0, 1030.0}) {
      now->store(at);
      h.receive(own);
      test::run_on_main([&] { h.provider->sendRequestForFilter("roku:ecp", std::nullopt, true); });
    }
    test::run_on_main([] {});
    EXPECT_TRUE(h.delegate->lost().empty()) << c.what;
    EXPECT_EQ(h.delegate->found().size(), 1u) << c.what;
    EXPECT_EQ(device.received().size(), 2u) << c.what;
    test::run_on_main([&] { h.provider->stopDiscovery(); });
  }
}

// Answers under one search target cannot keep a device out of another: DIAL answers from the
// Roku's address carrying its ECP USN, with or without its own DIAL service found before, do
// not stop its roku:ecp answer from finding it.
TEST(SSDPDiscoveryProvider, AnswersUnderOneTargetDoNotKeepTheDeviceOutOfAnother) {
  const std::string dial = kDial;
  const struct {
    const char* what;
    std::vector<std::string> dialUSNs;
  } cases[] = {
      {"its ECP USN under DIAL", {"uuid:roku:ecp:X1::" + dial}},
      {"its own DIAL service, then its ECP USN under DIAL",
       {"uuid:" + std::string(kRokuUDN) + "::" + dial, "uuid:roku:ecp:X1::" + dial}},
  };
  for (const auto& c : cases) {
    Harness h({{"DIAL", dial}, {"Roku", "roku:ecp"}});
    ScriptedHttpServer device([](const test::ReceivedRequest&) { return ScriptedReply::http(200, roku_description()); });
    for (const auto& usn : c.dialUSNs) {
      h.receive(answer(dial, usn, device.url("/")));
      ASSERT_TRUE(test::wait_until([&] { return h.settled(); })) << c.what;
    }
    h.receive(answer("roku:ecp", "uuid:roku:ecp:X1", device.url("/")));
    ASSERT_TRUE(test::wait_until([&] { return h.settled(); })) << c.what;
    test::run_on_main([] {});
    const auto found = h.delegate->found();
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [](const auto& d) { return d->serviceId() == "Roku" && d->UUID() == "roku:ecp:X1"; }),
              1)
        << c.what;
  }
}

// A Roku that answers after 150 devices that each answer both DIAL and roku:ecp (300
// services, as TVs of a hotel) is found.
TEST(SSDPDiscoveryProvider, ALateRokuIsFoundAmongACrowdAnsweringBothTargets) {
  const std::string dial = kDial;
  Harness h({{"DIAL", dial}, {"Roku", "roku:ecp"}});
  ScriptedHttpServer server(
      [](const test::ReceivedRequest& r) {
        return r.target == "/roku" ? ScriptedReply::http(200, roku_description()) : device_at_path(r);
      },
      "0.0.0.0");
  const auto location = [&](const std::string& address, const std::string& path) {
    return "http://" + address + ":" + std::to_string(server.port()) + "/" + path;
  };
  constexpr int kCrowd = 150;
  // In steps that the fetches in flight allow.
  const int step = static_cast<int>(SSDPDiscoveryProvider::kMaximumPendingDescriptions / 2);
  for (int i = 0; i < kCrowd; ++i) {
    const std::string address = "127.0.10." + std::to_string(i + 1);
    const std::string name = "crowd-" + std::to_string(i);
    h.receive(answer("roku:ecp", "uuid:roku:ecp:CROWD" + std::to_string(i), location(address, name)), address);
    h.receive(answer(dial, "uuid:" + name + "::" + dial, location(address, name)), address);
    if ((i + 1) % step == 0) {
      ASSERT_TRUE(test::wait_until([&] { return h.settled(); }));
    }
  }
  ASSERT_TRUE(test::wait_until([&] { return h.settled(); }));
  test::run_on_main([] {});
  EXPECT_EQ(h.delegate->found().size(), 2u * kCrowd);

  h.receive(answer("roku:ecp", "uuid:roku:ecp:X1", location("127.0.9.1", "roku")), "127.0.9.1");
  ASSERT_TRUE(test::wait_until([&] { return h.settled(); }));
  test::run_on_main([] {});
  ASSERT_FALSE(h.delegate->found().empty());
  EXPECT_EQ(h.delegate->found().back()->UUID(), "roku:ecp:X1");
  EXPECT_EQ(h.delegate->found().back()->address(), "127.0.9.1");
}

TEST(SSDPDiscoveryProvider, EachPassSendsEveryFiltersSearchThreeTimes) {
  Harness h(Harness::Filters{{"Roku", "roku:ecp"}});
  h.provider->addDeviceFilter(
      {{"serviceId", "DIAL"}, {"ssdp", {{"filter", "urn:dial-multiscreen-org:service:dial:1"}, {"userAgentToken", "DIAL/1.7"}}}});
  SearchCatcher catcher;
  h.provider->setSearchDestinationForTesting("127.0.0.1", catcher.port());
  test::run_on_main([&] { h.provider->startDiscovery(); });
  auto datagrams = catcher.receive(6);
  test::run_on_main([&] { h.provider->stopDiscovery(); });

  const std::string system = device::system_name() + "/" + device::system_version();
  const auto search = [&](const std::string& target, const std::string& token) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 5\r\nST: " + target +
           "\r\nUSER-AGENT: " + system + " " + token + " Tellmark/1.4.2\r\n\r\n";
  };
  const std::string roku = search("roku:ecp", "UPnP/1.1");
  const std::string dial = search("urn:dial-multiscreen-org:service:dial:1", "DIAL/1.7");
  // At once in filter order, then again after one and after two seconds.
  ASSERT_EQ(datagrams.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(datagrams.begin(), datagrams.begin() + 2), (std::vector<std::string>{roku, dial}));
  std::sort(datagrams.begin(), datagrams.end());
  EXPECT_EQ(datagrams, (std::vector<std::string>{roku, roku, roku, dial, dial, dial}));
}

TEST(SSDPDiscoveryProvider, PurgeDropsOnlyServicesSilentForMoreThan15SecondsAndNeverAtTheFirstPass) {
  const std::string target = "urn:pavonar-test:" + std::to_string(getpid());
  Harness h(Harness::Filters{{"Test", target}});
  auto now = std::make_shared<std::atomic<double>>(1000.0);
  h.provider->setClockForTesting([now] { return now->load(); });
  SearchCatcher catcher;
  h.provider->setSearchDestinationForTesting("127.0.0.1", catcher.port());
  // Two devices behind one address, each described at its own path with its own UDN.
  ScriptedHttpServer server([](const test::ReceivedRequest& r) { return device_at_path(r); });
  for (const char* name : {"exact", "older"}) {
    h.receive(answer(target, std::string("uuid:") + name + "::x", server.url(std::string("/") + name)));
  }
  ASSERT_TRUE(test::wait_until([&] { return h.provider->foundServices().size() == 2; }));
  h.knownService("older")->setLastDetection(999.9);

  // A run's first pass purges nothing, however old the services are.
  now->store(1015.0);
  test::run_on_main([&] { h.provider->start(); });
  test::run_on_main([] {});
  EXPECT_TRUE(h.delegate->lost().empty());
  EXPECT_EQ(h.provider->foundServices().size(), 2u);

  // The timer's pass: 15.1 s of silence is too long, exactly 15.0 s is not.
  test::run_on_main([&] { h.provider->sendSearchRequests(); });
  test::run_on_main([] {});
  ASSERT_EQ(h.delegate->lost().size(), 1u);
  EXPECT_EQ(h.delegate->lost()[0]->UUID(), "older");
  EXPECT_EQ(h.known("exact"), 1u);
  test::run_on_main([&] { h.provider->stopDiscovery(); });
}

// A device element with its services and embedded devices.
std::string device_xml(const std::string& name, const std::vector<std::string>& services,
                       const std::vector<std::string>& embedded = {}) {
  std::string xml = "<device><friendlyName>" + name + "</friendlyName>";
  if (!services.empty()) {
    xml += "<serviceList>";
    for (const auto& type : services) xml += "<service><serviceType>" + type + "</serviceType></service>";
    xml += "</serviceList>";
  }
  if (!embedded.empty()) {
    xml += "<deviceList>";
    for (const auto& device : embedded) xml += device;
    xml += "</deviceList>";
  }
  return xml + "</device>";
}

TEST(SSDPDiscoveryProvider, TheFirstDeviceDepthFirstWithTheRequiredServicesIsDescribed) {
  const std::string target = "urn:pavonar-test:renderer";
  const std::string av = "urn:schemas-upnp-org:service:AVTransport:1";
  const std::string rc = "urn:schemas-upnp-org:service:RenderingControl:1";
  const std::string cd = "urn:schemas-upnp-org:service:ContentDirectory:1";
  const std::string cm = "urn:schemas-upnp-org:service:ConnectionManager:1";
  Harness h(Harness::Filters{});
  h.provider->addDeviceFilter(
      {{"serviceId", "Renderer"}, {"ssdp", {{"filter", target}, {"requiredServices", json::array({av, rc})}}}});

  // The hub offers neither; its first child (one embedded device, not a list) only through
  // its own child, which comes before the hub's second child.
  const std::string deepest = device_xml("Deepest", {"urn:x:service:TooDeep:1"});
  const std::string extra = device_xml("Extra", {"urn:x:service:Extra:1"}, {deepest});
  const std::string deep = device_xml("Deep Renderer", {av, rc}, {extra});
  const std::string bridge = device_xml("Bridge", {cd}, {deep});
  const std::string second = device_xml("Second Renderer", {av, rc});
  const std::string documents[] = {
      "<root>" + device_xml("Hub", {cm}, {bridge, second}) + "</root>",
      "<root>" + device_xml("Hub", {cm}, {device_xml("Half", {av})}) + "</root>",
  };
  ScriptedHttpServer server([&](const test::ReceivedRequest& request) {
    return ScriptedReply::http(200, request.target == "/half" ? documents[1] : documents[0]);
  });
  h.receive(answer(target, "uuid:full::x", server.url("/full")));
  h.receive(answer(target, "uuid:half::x", server.url("/half")));
  ASSERT_TRUE(test::wait_until([&] { return h.settled(); }));
  test::run_on_main([] {});  // the found reports have been delivered

  ASSERT_EQ(h.delegate->found().size(), 1u);
  const auto& found = *h.delegate->found()[0];
  EXPECT_EQ(found.UUID(), "full");
  EXPECT_EQ(found.friendlyName(), "Deep Renderer");
  // Its own services and those of the devices directly inside it, no deeper.
  std::vector<std::string> types;
  for (const auto& service : found.serviceList()) types.push_back(service["serviceType"]["text"].get<std::string>());
  EXPECT_EQ(types, (std::vector<std::string>{av, rc, "urn:x:service:Extra:1"}));
  // No device of the other offers both: it is not known, and a later answer fetches again.
  EXPECT_EQ(h.known("half"), 0u);
}

TEST(SSDPDiscoveryProvider, ARokusOwnDialServiceIsNotReportedFound) {
  Harness h(Harness::Filters{{"DIAL", "urn:dial-multiscreen-org:service:dial:1"}});
  for (const char* url : {"http://10.0.0.9:8060/", "http://10.0.0.9:8008/dd.xml"}) {
    auto description = std::make_shared<ServiceDescription>();
    description->setType("urn:dial-multiscreen-org:service:dial:1");
    description->setCommandURL(url);
    h.provider->notifyDelegateOfNewService(description);
  }
  test::run_on_main([] {});
  ASSERT_EQ(h.delegate->found().size(), 1u);
  EXPECT_EQ(h.delegate->found()[0]->commandURL(), "http://10.0.0.9:8008/dd.xml");
  EXPECT_EQ(h.delegate->found()[0]->serviceId(), "DIAL");
}

TEST(SSDPDiscoveryProvider, FiltersAreMatchedExactlyAndRemovedById) {
  Harness h({{"DIAL", "urn:dial-multiscreen-org:service:dial:1"}, {"Roku", "roku:ecp"}, {"Roku", "roku:ecp"}});
  EXPECT_TRUE(h.provider->isSearchingForFilter("roku:ecp"));
  EXPECT_FALSE(h.provider->isSearchingForFilter("ROKU:ECP"));
  EXPECT_EQ(h.provider->serviceIdsForFilter("roku:ecp"), (std::vector<std::string>{"Roku", "Roku"}));
  h.provider->removeDeviceFilter({{"serviceId", "Roku"}});
  EXPECT_EQ(h.provider->serviceIdsForFilter("roku:ecp"), (std::vector<std::string>{"Roku"}));
  h.provider->removeDeviceFilter({{"serviceId", "Nope"}});
  EXPECT_TRUE(h.provider->isSearchingForFilter("urn:dial-multiscreen-org:service:dial:1"));
  EXPECT_TRUE(h.provider->isEmpty());
}

}  // namespace
}  // namespace pavonar::discovery
