// Finding DIAL devices across a network: the third-party DIAL server (peer-dial, with its own
// SSDP peer) on one test host, discovery-probe (the discovery manager as the app runs it) on
// the other, two network namespaces joined by a veth pair. Needs root (skipped otherwise).
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/dial_server_process.h"
#include "support/test_hosts.h"
#include "support/test_support.h"

namespace pavonar::services {
namespace {

using pavonar::test::ChildProcess;
using pavonar::test::DialServerProcess;
using pavonar::test::TwoHosts;
using namespace std::chrono_literals;

class DialDiscoveryAcrossHosts : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = pavonar::test::test_hosts_unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const auto missing = DialServerProcess::missing()) GTEST_SKIP() << *missing;
    hosts = std::make_unique<TwoHosts>();
    ASSERT_TRUE(hosts->ok()) << "cannot make the test hosts";
  }

  std::unique_ptr<DialServerProcess> start_tv(const std::string& address, const std::string& port) {
    return DialServerProcess::start({"--host", address, "--port", port, "--ssdp", "--name", "TV " + address,
                                     "--app", "YouTube"},
                                    {"/usr/bin/env", "ip", "netns", "exec", hosts->tv()});
  }

  std::unique_ptr<TwoHosts> hosts;
};

// A DIAL TV is found and reported with its "DIAL" service, then updated once its app probe
// has confirmed YouTube; a DIAL answer from a Roku's ECP port (8060) is never reported.
TEST_F(DialDiscoveryAcrossHosts, DialTvIsFoundAndARokusDialAnswerIsNot) {
  const std::string tv_address = hosts->tv_address();
  const std::string roku_address = hosts->extra_tv_address(0);
  auto tv = start_tv(tv_address, "0");
  ASSERT_TRUE(tv);
  auto roku_dial = start_tv(roku_address, "8060");
  ASSERT_TRUE(roku_dial);
  auto probe = TwoHosts::spawn_in(hosts->pc(), {(pavonar::test::bin_dir() / "discovery-probe").string()});
  ASSERT_TRUE(probe);

  const std::regex found("(^|\n)found [0-9]+ " + std::regex_replace(tv_address, std::regex("\\."), "\\.") +
                         " services=DIAL model=\"Test DIAL\" name=\"TV " + tv_address + "\"");
  ASSERT_TRUE(pavonar::test::wait_until([&] { return std::regex_search(probe->out(), found); }, 20s))
      << probe->out() << probe->err() << tv->process().err();
  // The probe's answer for YouTube makes the device report itself updated.
  EXPECT_TRUE(pavonar::test::wait_until(
      [&] { return probe->out().find("updated ") != std::string::npos; }, 10s))
      << probe->out();
  // Both servers answered the same searches; the one on 8060 is still not reported after a
  // further search pass.
  EXPECT_FALSE(pavonar::test::wait_until(
      [&] { return probe->out().find(" " + roku_address + " ") != std::string::npos; }, 6s))
      << probe->out();
  probe->signal(SIGTERM);
  EXPECT_EQ(probe->exit_code(10s), 0);
}

}  // namespace
}  // namespace pavonar::services
