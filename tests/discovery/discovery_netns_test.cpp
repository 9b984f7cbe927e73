// Finding Rokus across a network: simulated Rokus on one test host, discovery-probe (the
// discovery manager as the app runs it) on another, two network namespaces joined by a
// veth pair. Needs root (skipped otherwise).

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <sstream>

#include "support/test_hosts.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using pavonar::test::ChildProcess;
using pavonar::test::TwoHosts;
using namespace std::chrono_literals;

// A search pass every 5 s; a service silent for more than 15 s is lost at the next pass.
constexpr auto kFirstPass = 5000;
constexpr auto kLossBound = 30s;

// A Roku Express (model code 3930X) of its own identity on the address.
std::unique_ptr<ChildProcess> start_sim(TwoHosts& hosts, const std::string& address) {
  std::string serial = "SIM" + address;
  std::erase(serial, '.');
  auto sim = TwoHosts::spawn_in(hosts.tv(), {(pavonar::test::bin_dir() / "roku-sim").string(), "--address", address,
                                             "--model", "3930X", "--model-number", "3930X", "--serial", serial,
                                             "--name", "Sim " + address});
  if (sim && !pavonar::test::wait_until([&] { return sim->out().find("roku-sim listening on") != std::string::npos; }))
    return nullptr;
  return sim;
}

std::unique_ptr<ChildProcess> start_probe(TwoHosts& hosts) {
  return TwoHosts::spawn_in(hosts.pc(), {(pavonar::test::bin_dir() / "discovery-probe").string()});
}

struct Report {
  std::string what;
  long long ms = 0;
  std::string address;
  std::string rest;
};

std::vector<Report> reports(ChildProcess& probe) {
  static const std::regex kLine("^(found|updated|lost) ([0-9]+) (\\S+) (.*)$");
  std::vector<Report> out;
  std::istringstream lines(probe.out());
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, kLine)) out.push_back({match[1], std::stoll(match[2]), match[3], match[4]});
  }
  return out;
}

int count(ChildProcess& probe, const std::string& what, const std::string& address) {
  int n = 0;
  for (const auto& report : reports(probe)) n += report.what == what && report.address == address;
  return n;
}

class DiscoveryAcrossHosts : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = pavonar::test::test_hosts_unavailable(); !why.empty()) GTEST_SKIP() << why;
    hosts = std::make_unique<TwoHosts>();
    ASSERT_TRUE(hosts->ok()) << "cannot make the test hosts";
  }
  std::unique_ptr<TwoHosts> hosts;
};

TEST_F(DiscoveryAcrossHosts, EveryRokuIsFoundOnceInTheFirstPassWithItsModel) {
  std::vector<std::string> addresses{hosts->tv_address()};
  for (int i = 0; i < 3; ++i) addresses.push_back(hosts->extra_tv_address(i));
  std::vector<std::unique_ptr<ChildProcess>> sims;
  for (const auto& address : addresses) {
    sims.push_back(start_sim(*hosts, address));
    ASSERT_TRUE(sims.back()) << "roku-sim did not start on " << address;
  }
  auto probe = start_probe(*hosts);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(pavonar::test::wait_until([&] {
    for (const auto& address : addresses)
      if (count(*probe, "found", address) == 0) return false;
    return true;
  }, 20s)) << probe->out() << probe->err();
  // Two more search passes bring no second report of any of them.
  EXPECT_FALSE(pavonar::test::wait_until(
      [&] {
        for (const auto& address : addresses)
          if (count(*probe, "found", address) > 1) return true;
        return false;
      },
      11s));
  for (const auto& report : reports(*probe)) {
    SCOPED_TRACE(report.address);
    if (report.what != "found") continue;
    // The answer to the first search, not a later pass, brought it.
    EXPECT_LT(report.ms, kFirstPass);
    EXPECT_EQ(report.rest, "services=Roku model=\"Roku Express\" name=\"Sim " + report.address + "\"");
  }
  for (const auto& address : addresses) EXPECT_EQ(count(*probe, "found", address), 1) << address;
  probe->signal(SIGTERM);
  EXPECT_EQ(probe->exit_code(10s), 0);
}

TEST_F(DiscoveryAcrossHosts, StoppedAndKilledRokusAreBothLost) {
  const std::string stopped = hosts->tv_address();
  const std::string killed = hosts->extra_tv_address(0);
  auto stopped_sim = start_sim(*hosts, stopped);
  auto killed_sim = start_sim(*hosts, killed);
  ASSERT_TRUE(stopped_sim && killed_sim);
  auto probe = start_probe(*hosts);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(pavonar::test::wait_until(
      [&] { return count(*probe, "found", stopped) == 1 && count(*probe, "found", killed) == 1; }, 20s))
      << probe->out() << probe->err();

  stopped_sim->signal(SIGTERM);  // says byebye
  EXPECT_EQ(stopped_sim->exit_code(10s), 0);
  killed_sim->signal(SIGKILL);  // says nothing
  ASSERT_TRUE(killed_sim->wait(10s));
  EXPECT_TRUE(pavonar::test::wait_until(
      [&] { return count(*probe, "lost", stopped) == 1 && count(*probe, "lost", killed) == 1; }, kLossBound))
      << probe->out();
  probe->signal(SIGTERM);
  EXPECT_EQ(probe->exit_code(10s), 0);
}

}  // namespace
}  // namespace pavonar::discovery
