// Bonjour browsing and resolving against private avahi-daemons on two test hosts (root), and
// without any daemon (everywhere). The process has one Avahi client, so each test needs a
// process of its own (as ctest runs them).

#include "platform/net/net_service_browser.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "support/log_capture.h"
#include "support/private_bonjour.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::net {
namespace {

using namespace std::chrono_literals;
using test::run_on_main;
using test::wait_until;

// Records what the browser and the services report, as lines such as
// "found Living Room _roku._tcp. local. last" or "resolved Kitchen".
class Recorder : public NetServiceBrowserDelegate, public NetServiceDelegate {
 public:
  // The more flag goes into the line as its last word, so a test can wait for the report that
  // closes a batch and not just for any report of that name.
  void netServiceBrowserDidFindServiceMoreComing(NetServiceBrowser&, const NetServicePtr& service, bool more) override {
    add("found " + service->name() + " " + service->type() + " " + service->domain() + (more ? " more" : " last"),
        service);
  }
  void netServiceBrowserDidRemoveServiceMoreComing(NetServiceBrowser&, const NetServicePtr& service, bool) override {
    add("removed " + service->name(), service);
  }
  void netServiceDidResolveAddress(const NetServicePtr& service) override { add("resolved " + service->name(), service); }
  void netServiceDidNotResolve(const NetServicePtr& service, const foundation::ErrorPtr& error) override {
    add("not resolved " + service->name() + " " + std::to_string(error->code()), service);
  }

  // Waits for a line starting with `prefix`; the service it was about.
  NetServicePtr wait_for(const std::string& prefix, std::chrono::milliseconds timeout = 20s) {
    // The scan starts at the oldest event and events are never removed, so a line recorded before
    // the call satisfies it at once. Waiting for a second identical line therefore needs another
    // way. A null result means the timeout passed.
    NetServicePtr found;
    wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          // The assignment doubles as the condition: the matching service is stored in found, and
          // its being non-null ends the wait.
          for (auto& [line, service] : events_)
            if (line.rfind(prefix, 0) == 0) return static_cast<bool>(found = service);
          return false;
        },
        timeout);
    return found;
  }
  // Returns a copy made under the lock, so a test can loop over it while callbacks go on adding
  // lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (auto& event : events_) result.push_back(event.first);
    return result;
  }

 private:
  // Each callback of this class ends here. Reports can arrive while the test body is polling, so
  // writer and readers share mutex_.
  void add(std::string line, const NetServicePtr& service) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::move(line), service);
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, NetServicePtr>> events_;
};

// Turns the raw sockaddr bytes of a resolved address into dotted text. The port is written only
// for an IPv4 address; otherwise the caller's value stays. The port is in network order: 8060 is
// the bytes 1F 7C, which a little-endian machine would read as 31775 without ntohs.
std::string ipv4_of(const foundation::Data& address, int* port) {
  if (address.size() != sizeof(sockaddr_in)) return "not IPv4";
  sockaddr_in in;
  // Copied instead of cast, because a byte buffer need not be aligned for a sockaddr_in.
  std::memcpy(&in, address.data(), sizeof in);
  if (in.sin_family != AF_INET) return "not IPv4";
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  *port = ntohs(in.sin_port);
  return text;
}

std::shared_ptr<NetServiceBrowser> browse(const std::shared_ptr<Recorder>& recorder, const std::string& type) {
  std::shared_ptr<NetServiceBrowser> browser;
  // One block creates the browser, sets its delegate and starts the search, so the delegate is in
  // place before the first report. The block fills a local variable by reference, so it has to
  // finish before the return below.
  run_on_main([&] {
    browser = NetServiceBrowser::make();
    browser->setDelegate(recorder);
    browser->searchForServicesOfType(type, "local.");
  });
  return browser;
}

// Counts over the whole capture so far, so the number only tells of new lines when compared with
// the count expected earlier.
long unreachable_lines(test::LogCapture& log) {
  auto lines = log.lines();
  return std::count_if(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.find("Avahi daemon cannot be reached") != std::string::npos; });
}

TEST(NetServiceBrowser, FindsResolvesAndLosesServicesOfAnotherHost) {
  std::string why;
  auto network = test::PrivateBonjour::make(&why);
  if (!network) GTEST_SKIP() << why;
  // Set before the first browse, which would otherwise look for Avahi on the machine's own system
  // bus.
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", network->desktop_bus());
  auto living_room = network->publish("Living Room", "_roku._tcp", 8060, {"deviceid=ABCDEFGHIJKLMNOP", "mode=tv"});
  ASSERT_TRUE(living_room);
  // A service of another type, which the browse for _roku._tcp must leave out; the loop near the
  // end looks for its name.
  auto other_type = network->publish("Printer", "_ipp._tcp", 631);
  ASSERT_TRUE(other_type);

  auto recorder = std::make_shared<Recorder>();
  auto browser = browse(recorder, "_roku._tcp");
  auto service = recorder->wait_for("found Living Room _roku._tcp. local. last");
  ASSERT_TRUE(service) << testing::PrintToString(recorder->lines());

  // The service reports to a delegate of its own, separate from the browser's, and it is set
  // before resolving so that the answer has somewhere to go.
  run_on_main([&] {
    service->setDelegate(recorder);
    service->resolveWithTimeout(5.0);
  });
  ASSERT_TRUE(recorder->wait_for("resolved Living Room")) << testing::PrintToString(recorder->lines());
  // Stops the test here when the list is empty, since the next check indexes its first entry.
  ASSERT_FALSE(service->addresses().empty());
  int port = 0;
  EXPECT_EQ(ipv4_of(service->addresses()[0], &port), network->tv_address());
  EXPECT_EQ(port, 8060);
  ASSERT_TRUE(service->TXTRecordData());
  // DNS wire form: each string after its length (Avahi does not keep the published order).
  std::string txt(service->TXTRecordData()->begin(), service->TXTRecordData()->end());
  // Hex 19 is 25, the length of the deviceid string (9 characters up to the equals sign, then 16),
  // and 07 is the length of mode=tv. The literals are split because d and e are hex digits and
  // would be read as part of the escape.
  EXPECT_THAT(txt, testing::AnyOf("\x19" "deviceid=ABCDEFGHIJKLMNOP" "\x07" "mode=tv",
                                  "\x07" "mode=tv" "\x19" "deviceid=ABCDEFGHIJKLMNOP"));

  // A service that appears later is reported on its own; one that goes is reported removed.
  auto kitchen = network->publish("Kitchen", "_roku._tcp", 8060);
  ASSERT_TRUE(kitchen);
  EXPECT_TRUE(recorder->wait_for("found Kitchen _roku._tcp. local. last"));
  // Dropping the handle is what withdraws the service from the network.
  living_room.reset();
  EXPECT_TRUE(recorder->wait_for("removed Living Room")) << testing::PrintToString(recorder->lines());
  for (const auto& line : recorder->lines()) EXPECT_EQ(line.find("Printer"), std::string::npos) << line;
  run_on_main([&] { browser->stop(); });
}

TEST(NetServiceBrowser, StartsFindingOnceADaemonAppears) {
  std::string why;
  auto network = test::PrivateBonjour::make(&why, {.desktop_daemon = false});
  if (!network) GTEST_SKIP() << why;
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", network->desktop_bus());
  // Published while the desktop has no daemon, so the name is already there to be found when one
  // starts.
  auto published = network->publish("Living Room", "_roku._tcp", 8060);
  ASSERT_TRUE(published);
  test::LogCapture log;

  auto recorder = std::make_shared<Recorder>();
  auto browser = browse(recorder, "_roku._tcp");
  // Waits for the first line before searching again, so the repeated search really happens in the
  // unreachable state.
  ASSERT_TRUE(wait_until([&] { return unreachable_lines(log) > 0; }));
  run_on_main([&] { browser->searchForServicesOfType("_roku._tcp", "local."); });
  EXPECT_TRUE(recorder->lines().empty());

  ASSERT_TRUE(network->start_desktop_daemon());
  EXPECT_TRUE(recorder->wait_for("found Living Room")) << testing::PrintToString(recorder->lines());
  // Still one line after two searches and the daemon's start: the message marks a change to
  // unreachable, not each attempt.
  EXPECT_EQ(unreachable_lines(log), 1);

  // The daemon going away takes what it found with it, with one more line.
  network->stop_desktop_daemon();
  EXPECT_TRUE(recorder->wait_for("removed Living Room")) << testing::PrintToString(recorder->lines());
  EXPECT_TRUE(wait_until([&] { return unreachable_lines(log) == 2; }));
  run_on_main([&] { browser->stop(); });
}

TEST(NetServiceBrowser, WithoutAnyBusNothingIsFoundAndOneLineSaysWhy) {
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (test::home() / "no-bus").string());
  test::LogCapture log;
  auto recorder = std::make_shared<Recorder>();
  auto browser = browse(recorder, "_roku._tcp");
  run_on_main([&] { browser->searchForServicesOfType("_roku._tcp", "local."); });

  // Made by hand, since no browse can deliver a service here; resolving it has to fail with a
  // report and not stay silent.
  auto service = std::make_shared<NetService>("local.", "_roku._tcp.", "Living Room");
  run_on_main([&] {
    service->setDelegate(recorder);
    service->resolveWithTimeout(5.0);
  });
  EXPECT_TRUE(recorder->wait_for("not resolved Living Room " + std::to_string(kNetServicesNotFoundError)));
  // Two searches and one resolve share a single line.
  EXPECT_EQ(unreachable_lines(log), 1);
  // The failed resolve is the sole report, so neither search produced a found or removed line.
  EXPECT_EQ(recorder->lines().size(), 1u);
  run_on_main([&] { browser->stop(); });
}

}  // namespace
}  // namespace pavonar::net
