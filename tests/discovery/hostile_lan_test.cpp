// Discovery on a hostile network: a simulated Roku on the TV host of two network namespaces,
// and beside it tools/hostile-peer on further addresses of that host, flooding answers with
// fake and malformed services, trickling descriptions, pointing Locations and redirects at
// canaries (on the desktop host's loopback and on a third address that sends nothing), and
// answering from the Roku's own address with new USNs; and what others say of the Roku
// among a crowd of well-behaved devices. discovery-probe runs on the desktop host with the
// Roku already in its store. Needs root (skipped otherwise).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "discovery/default_connectable_device_store.h"
#include "services/roku_service.h"
#include "support/test_hosts.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using pavonar::test::ChildProcess;
using pavonar::test::TwoHosts;
using namespace std::chrono_literals;

// A search pass every 5 s: the Roku's answer to the first one finds it.
constexpr long long kFirstPassMs = 5000;
// Time for a description fetch after the answer, with room for a loaded machine.
constexpr long long kFetchMs = 1000;
// Fixed bounds with room: the probe takes under 26 MB and 16 descriptors at rest, each
// description being fetched holds one socket, at most 64 are fetched at once and at most 64
// more, given up for other senders' answers, run on to their deadline. Afterwards
// the connections of fetches from the Roku's own address (at most 8 at once, one per spoofed
// service there) may stay open for reuse.
constexpr long kMaximumRssKb = 64 * 1024;
constexpr int kDescriptorsInFlight = 64 + 64 + 16;
constexpr int kDescriptorsLeftOver = 8;
// The stored Roku takes under 1 KB; a stored device keeps at most 16 services.
constexpr std::uintmax_t kMaximumStoreBytes = 32 * 1024;
constexpr std::size_t kMaximumLogBytes = 64 * 1024;
constexpr const char* kForgedLine = "\n2026-01-01 00:00:00.000 [discovery] forged";

std::string peer_path() { return std::string(PAVONAR_SOURCE_DIR) + "/tools/hostile-peer/hostile-peer.py"; }

std::unique_ptr<ChildProcess> start_peer(const std::string& ns, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", "-u", peer_path()});
  auto peer = TwoHosts::spawn_in(ns, std::move(args));
  if (peer && !pavonar::test::wait_until([&] { return peer->out().find("hostile-peer ready") != std::string::npos; }))
    return nullptr;
  return peer;
}

// The canary's URL from its ready line ("hostile-peer ready canary IP:PORT").
std::string canary_url(ChildProcess& canary) {
  static const std::regex kReady("hostile-peer ready canary (\\S+)");
  std::smatch match;
  const std::string out = canary.out();
  return std::regex_search(out, match, kReady) ? "http://" + match[1].str() : std::string();
}

// The first report of a kind ("found", "lost") of the address: its milliseconds since
// discovery started.
std::optional<long long> first_ms(ChildProcess& probe, const std::string& what, const std::string& address) {
  const std::regex line("(^|\n)" + what + " ([0-9]+) " + std::regex_replace(address, std::regex("\\."), "\\.") + " ");
  std::smatch match;
  const std::string out = probe.out();
  if (!std::regex_search(out, match, line)) return std::nullopt;
  return std::stoll(match[2]);
}
std::optional<long long> found_ms(ChildProcess& probe, const std::string& address) {
  return first_ms(probe, "found", address);
}

long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

int descriptors(pid_t pid) {
  std::error_code error;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  return error ? -1 : n;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Stores the Roku at `address` as the app does once it has connected to it.
std::optional<std::filesystem::path> store_roku(const std::string& address, const std::string& serial) {
  auto store = DefaultConnectableDeviceStore::make();
  pavonar::test::run_on_main([&] {
    auto description = ServiceDescription::descriptionWithAddress(address, "roku:ecp:" + serial);
    description->setServiceId(std::string("Roku"));
    description->setFriendlyName(std::string("Sim Roku"));
    auto service = DeviceService::deviceServiceWithClass(services::RokuService::serviceClass(),
                                                         ServiceConfig::initWithServiceDescription(*description));
    service->setServiceDescription(description);
    auto device = ConnectableDevice::connectableDeviceWithDescription(description);
    device->addService(service);
    device->setLastConnected(1);
    store->addDevice(device);
  });
  if (!pavonar::test::wait_until([&] { return store->writesDone() > 0; })) return std::nullopt;
  return store->deviceStoreFilename();
}

class HostileLan : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = pavonar::test::test_hosts_unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3 for the hostile peer";
    hosts = std::make_unique<TwoHosts>();
    ASSERT_TRUE(hosts->ok()) << "cannot make the test hosts";
  }

  std::unique_ptr<ChildProcess> start_probe() {
    return TwoHosts::spawn_in(hosts->pc(), {(pavonar::test::bin_dir() / "discovery-probe").string()});
  }

  std::unique_ptr<TwoHosts> hosts;
};

TEST_F(HostileLan, TheRokuIsFoundInTheFirstPassAndNothingElseGrowsOrIsAsked) {
  const std::string roku = hosts->extra_tv_address(0);
  const std::vector<std::string> attackers = {hosts->extra_tv_address(1), hosts->extra_tv_address(2),
                                              hosts->extra_tv_address(3)};
  const std::string third = hosts->extra_tv_address(4);  // sends nothing; only Locations name it

  auto sim = TwoHosts::spawn_in(hosts->tv(), {(pavonar::test::bin_dir() / "roku-sim").string(), "--address", roku,
                                              "--model", "3930X", "--model-number", "3930X", "--serial", "SIMHOSTILE",
                                              "--name", "Sim Roku"});
  ASSERT_TRUE(sim && pavonar::test::wait_until([&] { return sim->out().find("listening on") != std::string::npos; }));

  // The app has been connected to the Roku. A calm run tells how many descriptors the probe
  // holds once it has found the Roku.
  const auto store = store_roku(roku, "SIMHOSTILE");
  ASSERT_TRUE(store);
  const auto stored_bytes = std::filesystem::file_size(*store);
  int calm_descriptors = 0;
  {
    auto probe = start_probe();
    ASSERT_TRUE(probe);
    ASSERT_TRUE(pavonar::test::wait_until([&] { return found_ms(*probe, roku).has_value(); }, 15s)) << probe->out();
    calm_descriptors = descriptors(probe->pid());
    probe->signal(SIGTERM);
    EXPECT_EQ(probe->exit_code(10s), 0);
  }
  ASSERT_GT(calm_descriptors, 0);

  auto loopback_canary = start_peer(hosts->pc(), {"canary", "--address", "127.0.0.1"});
  auto third_canary = start_peer(hosts->tv(), {"canary", "--address", third});
  ASSERT_TRUE(loopback_canary && third_canary);
  std::vector<std::string> attack = {"lan", "--attack", "all", "--roku", roku + ":8060", "--canary",
                                     canary_url(*loopback_canary), "--canary", canary_url(*third_canary)};
  for (const auto& address : attackers) attack.insert(attack.end(), {"--address", address});
  auto peer = start_peer(hosts->tv(), attack);
  ASSERT_TRUE(peer);

  auto probe = start_probe();
  ASSERT_TRUE(probe);
  const pid_t pid = probe->pid();  // ip netns exec runs the probe in its own process
  long peak_rss_kb = 0;
  int peak_descriptors = 0;
  // Three search passes under attack, sampled four times a second.
  pavonar::test::wait_until(
      [&] {
        peak_rss_kb = std::max(peak_rss_kb, status_kb(pid, "VmRSS"));
        peak_descriptors = std::max(peak_descriptors, descriptors(pid));
        return false;
      },
      16s);
  const auto roku_found = found_ms(*probe, roku);
  ASSERT_TRUE(roku_found) << probe->out().substr(0, 4000);
  ASSERT_EQ(contents("/proc/" + std::to_string(pid) + "/comm"), "discovery-probe\n");
  EXPECT_LT(*roku_found, kFirstPassMs);
  // The attack got through to the probe: it was answered and its descriptions were fetched.
  EXPECT_NE(peer->out().find("searches="), std::string::npos);
  EXPECT_TRUE(std::regex_search(peer->out(), std::regex("requests=[1-9]"))) << peer->out().substr(0, 2000);

  // Once the peer stops, every fetch ends within its deadline and the descriptors come back.
  peer->signal(SIGTERM);
  EXPECT_EQ(peer->exit_code(10s), 0);
  EXPECT_TRUE(pavonar::test::wait_until([&] { return descriptors(pid) <= calm_descriptors + kDescriptorsLeftOver; }, 10s))
      << "descriptors " << descriptors(pid) << ", calm " << calm_descriptors;
  const long hwm_kb = status_kb(pid, "VmHWM");
  const int after_descriptors = descriptors(pid);
  std::cout << "[ measured ] peak VmRSS " << peak_rss_kb << " kB, VmHWM " << hwm_kb << " kB; descriptors calm "
            << calm_descriptors << ", peak " << peak_descriptors << ", after " << after_descriptors << "; Roku found after "
            << *roku_found << " ms\n";
#ifndef PAVONAR_SANITIZED  // the sanitizers' own memory is no part of the program's
  EXPECT_LT(hwm_kb, kMaximumRssKb);
#endif
  EXPECT_LE(peak_descriptors, calm_descriptors + kDescriptorsInFlight);

  probe->signal(SIGTERM);
  EXPECT_EQ(probe->exit_code(10s), 0);

  // No request went where a datagram or a redirect pointed.
  for (auto* canary : {loopback_canary.get(), third_canary.get()}) {
    EXPECT_EQ(canary->out().find("canary connection"), std::string::npos) << canary->out();
  }
  const auto store_bytes = std::filesystem::file_size(*store);
  std::cout << "[ measured ] store " << stored_bytes << " bytes before, " << store_bytes << " after; log "
            << probe->err().size() << " bytes\n";
  EXPECT_LT(store_bytes, kMaximumStoreBytes);
  EXPECT_NE(contents(*store).find("SIMHOSTILE"), std::string::npos);
  // Outside names reach the log and the reports escaped and cut: no forged line, a small log.
  EXPECT_LT(probe->err().size(), kMaximumLogBytes);
  EXPECT_EQ(probe->err().find(kForgedLine), std::string::npos);
  EXPECT_EQ(probe->out().find(kForgedLine), std::string::npos);
  EXPECT_NE(probe->out().find("name=\"Hostile \\n2026-01-01"), std::string::npos) << "no hostile name came through";
  sim->signal(SIGTERM);
  EXPECT_EQ(sim->exit_code(10s), 0);
}

// A Roku switched on late on a network of 150 devices that answer both DIAL and roku:ecp
// (300 services), while others speak of it: byebyes with its USN from another address, a
// second USN naming its UDN from its own address (for the first 10 s), and DIAL answers from
// its address, one carrying its ECP USN. It is found within one search pass of being
// switched on and never reported lost, also once the second name has long gone quiet.
TEST_F(HostileLan, ALateRokuAmongACrowdIsFoundAndKeptWhateverOthersSayOfIt) {
  const std::string roku = hosts->extra_tv_address(0);
  const std::string serial = "SIMCROWD";
  const std::string udn = "5d1f3c2a-7e4b-4c61-9a8e-51b0c0de0002";
  std::vector<std::string> attack = {"lan",          "--attack",     "crowd",  "--attack", "byebye",
                                     "--attack",     "alias",        "--attack", "dial-ecp", "--roku",
                                     roku + ":8060", "--roku-serial", serial,   "--roku-udn", udn,
                                     "--alias-seconds", "10"};
  constexpr int kCrowd = 150;
  for (const auto& address : hosts->extra_tv_addresses(1, kCrowd)) attack.insert(attack.end(), {"--address", address});
  auto peer = start_peer(hosts->tv(), attack);
  ASSERT_TRUE(peer);

  auto probe = start_probe();
  ASSERT_TRUE(probe);
  const auto started = std::chrono::steady_clock::now();
  // The crowd is found within the first pass's three searches; then the Roku comes.
  ASSERT_TRUE(pavonar::test::wait_until(
      [&] {
        const std::string out = probe->out();
        return std::count(out.begin(), out.end(), '\n') >= kCrowd;
      },
      10s))
      << probe->out().substr(0, 2000);
  const auto wait_until_after = [&](std::chrono::milliseconds since_start) {
    const auto left = since_start - std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started);
    if (left.count() > 0) pavonar::test::wait_until([] { return false; }, left);
  };
  wait_until_after(3s);
  const auto switched_on =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  auto sim = TwoHosts::spawn_in(hosts->tv(), {(pavonar::test::bin_dir() / "roku-sim").string(), "--address", roku,
                                              "--model", "3930X", "--model-number", "3930X", "--serial", serial,
                                              "--udn", udn, "--name", "Sim Roku"});
  ASSERT_TRUE(sim && pavonar::test::wait_until([&] { return sim->out().find("listening on") != std::string::npos; }));

  // The second name's last answer comes at the latest 10 s after the start; a service it had
  // taken would be forgotten more than 15 s later, at the pass of 30 s at the latest.
  wait_until_after(32s);
  const auto roku_found = found_ms(*probe, roku);
  ASSERT_TRUE(roku_found) << probe->out().substr(0, 4000) << probe->err().substr(0, 4000);
  std::cout << "[ measured ] Roku switched on after " << switched_on << " ms, found after " << *roku_found
            << " ms\n";
  EXPECT_LT(*roku_found - switched_on, kFirstPassMs + kFetchMs);
  EXPECT_FALSE(first_ms(*probe, "lost", roku)) << probe->out().substr(0, 4000);
  // It was found once, with its Roku service alone.
  const std::string out = probe->out();
  const std::regex found_line("(^|\n)found [0-9]+ " + std::regex_replace(roku, std::regex("\\."), "\\.") +
                              " services=([^ ]*) ");
  std::vector<std::string> found_services;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), found_line); it != std::sregex_iterator(); ++it)
    found_services.push_back((*it)[2]);
  EXPECT_EQ(found_services, std::vector<std::string>{"Roku"});
  EXPECT_TRUE(std::regex_search(peer->out(), std::regex("requests=[1-9]"))) << peer->out().substr(0, 2000);

  probe->signal(SIGTERM);
  EXPECT_EQ(probe->exit_code(10s), 0);
  peer->signal(SIGTERM);
  EXPECT_EQ(peer->exit_code(10s), 0);
  sim->signal(SIGTERM);
  EXPECT_EQ(sim->exit_code(10s), 0);
}

}  // namespace
}  // namespace pavonar::discovery
