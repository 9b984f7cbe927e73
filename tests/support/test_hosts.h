#pragma once
// Two test hosts on one link: network namespaces "<base>-pc" (10.231.N.1, the desktop, its
// default route over the link) and "<base>-tv" (10.231.N.2 and any further addresses, the
// TVs), joined by a veth pair. Names and subnet come from the process id, so test processes
// can run side by side. Needs root; removed again at the end.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/replaykit/child_process.h"

namespace pavonar::test {

inline int run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Why hosts cannot be made here, or empty when they can.
inline std::string test_hosts_unavailable() {
  if (getuid() != 0 || run_quietly("command -v ip") != 0) return "needs root and iproute2 to make test hosts";
  return {};
}

class TwoHosts {
 public:
  TwoHosts() : base_("pvn" + std::to_string(getpid() % 100000)), subnet_("10.231." + std::to_string(getpid() % 250)) {
    ok_ = run_quietly("ip netns add " + pc()) == 0 && run_quietly("ip netns add " + tv()) == 0 &&
          run_quietly("ip link add " + pc_link() + " netns " + pc() + " type veth peer name " + tv_link() + " netns " +
                      tv()) == 0 &&
          run_quietly(in(pc()) + "ip addr add " + pc_address() + "/24 dev " + pc_link()) == 0 &&
          run_quietly(in(tv()) + "ip addr add " + tv_address() + "/24 dev " + tv_link()) == 0 &&
          run_quietly(in(pc()) + "ip link set " + pc_link() + " up") == 0 &&
          run_quietly(in(tv()) + "ip link set " + tv_link() + " up") == 0 &&
          run_quietly(in(pc()) + "ip link set lo up") == 0 && run_quietly(in(tv()) + "ip link set lo up") == 0 &&
          run_quietly(in(pc()) + "ip route add default via " + tv_address()) == 0;
  }
  ~TwoHosts() {
    run_quietly("ip netns del " + pc());
    run_quietly("ip netns del " + tv());
  }
  TwoHosts(const TwoHosts&) = delete;
  TwoHosts& operator=(const TwoHosts&) = delete;

  bool ok() const { return ok_; }
  std::string pc() const { return base_ + "-pc"; }
  std::string tv() const { return base_ + "-tv"; }
  std::string pc_address() const { return subnet_ + ".1"; }
  std::string tv_address() const { return subnet_ + ".2"; }
  // The i-th further address of the TV host (i from 0), added on first use.
  std::string extra_tv_address(int i) {
    const std::string address = subnet_ + "." + std::to_string(10 + i);
    run_quietly(in(tv()) + "ip addr add " + address + "/24 dev " + tv_link());
    return address;
  }
  // Further addresses first to first + count - 1 of the TV host, added in one step.
  std::vector<std::string> extra_tv_addresses(int first, int count) {
    std::vector<std::string> addresses;
    std::string batch;
    for (int i = first; i < first + count; ++i) {
      addresses.push_back(subnet_ + "." + std::to_string(10 + i));
      batch += "addr add " + addresses.back() + "/24 dev " + tv_link() + "\n";
    }
    run_quietly("printf '" + batch + "' | ip -n " + tv() + " -batch -");
    return addresses;
  }
  static std::string in(const std::string& ns) { return "ip netns exec " + ns + " "; }

  // Starts a program (argv[0] a path) inside a host.
  static std::unique_ptr<ChildProcess> spawn_in(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "ip", "netns", "exec", ns});
    return ChildProcess::spawn(args);
  }

 private:
  std::string pc_link() const { return base_ + "a"; }
  std::string tv_link() const { return base_ + "b"; }

  std::string base_;
  std::string subnet_;
  bool ok_ = false;
};

}  // namespace pavonar::test
