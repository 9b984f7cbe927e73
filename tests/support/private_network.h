#pragma once
// A test that needs a network of its own (a peer that will not run on loopback, a fixed
// port): the test runs again in a child process inside a new network namespace, which holds
// loopback and a veth pair, 10.233.0.1 ("pvt0", the default route) and 10.233.0.2 ("pvt1"),
// and goes away with the child. What is sent to 10.233.0.1 without a bound address leaves
// from 10.233.0.2, so a peer there answers from its own address. Root only; others skip.
//
//   TEST(Suite, Name) {
//     PAVONAR_RUN_IN_PRIVATE_NETWORK();  // the parent returns here, having run the child
//     ...                                 // the child: the test itself
//   }

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/replaykit/child_process.h"

namespace pavonar::test {

inline constexpr const char* kPrivateNetworkMarker = "PAVONAR_IN_PRIVATE_NETWORK";
inline constexpr const char* kPrivateNetworkPeerInterface = "pvt1";
inline constexpr const char* kPrivateNetworkPeerAddress = "10.233.0.2";
inline constexpr const char* kPrivateNetworkOwnAddress = "10.233.0.1";

enum class NetworkStep { child, parent, skip };

// In the child: sets the network up. In the parent: runs the child and reports its outcome
// (or gives the reason to skip).
inline NetworkStep private_network_step(std::string& skip_reason,
                                        std::chrono::seconds timeout = std::chrono::seconds(150)) {
  if (std::getenv(kPrivateNetworkMarker)) {
    const int status = std::system(
        "set -e; exec >/dev/null 2>&1; ip link set lo up; ip link add pvt0 type veth peer name pvt1; "
        "ip addr add 10.233.0.1/24 dev pvt0; ip addr add 10.233.0.2/24 dev pvt1; "
        "ip link set pvt0 up; ip link set pvt1 up; ip route add default dev pvt0; "
        // Both ends live here, so the kernel would answer a message to 10.233.0.1 from that
        // address itself; a peer on 10.233.0.2 answers from its own address, as on a real network.
        "ip route change table local local 10.233.0.1 dev pvt0 proto kernel scope host src 10.233.0.2");
    EXPECT_EQ(status, 0) << "could not set up the private network";
    return status == 0 ? NetworkStep::child : NetworkStep::parent;
  }
  if (getuid() != 0 || std::system("command -v unshare >/dev/null && command -v ip >/dev/null") != 0) {
    skip_reason = "needs root, unshare and iproute2 for a network namespace of its own";
    return NetworkStep::skip;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(length, 0);
  auto child = ChildProcess::spawn({"/usr/bin/unshare", "--net", "--", self, filter},
                                   {{std::string(kPrivateNetworkMarker) + "=1"}, {}});
  EXPECT_TRUE(child);
  if (!child) return NetworkStep::parent;
  const auto code = child->exit_code(timeout);
  const std::string output = child->out() + child->err();
  std::printf("%s", output.c_str());
  EXPECT_EQ(code, 0) << "the test failed in its network namespace (output above)";
  if (code == 0 && output.find("[  SKIPPED ]") != std::string::npos) {
    skip_reason = "skipped in its network namespace";
    return NetworkStep::skip;
  }
  return NetworkStep::parent;
}

}  // namespace pavonar::test

#define PAVONAR_RUN_IN_PRIVATE_NETWORK()                                                  \
  do {                                                                                    \
    std::string private_network_skip_;                                                    \
    switch (::pavonar::test::private_network_step(private_network_skip_)) {               \
      case ::pavonar::test::NetworkStep::skip: GTEST_SKIP() << private_network_skip_;     \
      case ::pavonar::test::NetworkStep::parent: return;                                  \
      case ::pavonar::test::NetworkStep::child: break;                                    \
    }                                                                                     \
  } while (0)
