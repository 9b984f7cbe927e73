#pragma once
// Two test hosts with mDNS of their own, so Bonjour tests never touch the machine's daemon:
// "<base>-pc" (the desktop, 10.232.N.1) and "<base>-tv" (10.232.N.2), network namespaces
// joined by a veth pair. Each host runs a private avahi-daemon whose D-Bus is a private
// dbus-daemon of the test; the test process reaches the desktop's daemon through
// `desktop_bus()` (set it as DBUS_SYSTEM_BUS_ADDRESS before the first Bonjour call), and
// services are published on the TV host with avahi-publish. Needs root; everything goes
// when the object does.
//
//   std::string why;
//   auto network = PrivateBonjour::make(&why);
//   if (!network) GTEST_SKIP() << why;
//   ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", network->desktop_bus());
//   auto roku = network->publish("Living Room", "_roku._tcp", 8060, {"deviceid=..."});

#include <memory>
#include <string>
#include <vector>

#include "platform/replaykit/child_process.h"

namespace pavonar::test {

class PrivateBonjour {
 public:
  struct Options {
    bool desktop_daemon = true;  // start the desktop's daemon at once
    bool deny_browsing = false;  // the desktop's bus policy refuses clients new browses
  };
  // Both hosts with their buses, the TV's daemon and, as the options say, the desktop's;
  // nullptr with the reason (not root, a tool missing, a failed step).
  static std::unique_ptr<PrivateBonjour> make(std::string* why_not, Options options);
  static std::unique_ptr<PrivateBonjour> make(std::string* why_not) { return make(why_not, Options{}); }
  ~PrivateBonjour();
  PrivateBonjour(const PrivateBonjour&) = delete;
  PrivateBonjour& operator=(const PrivateBonjour&) = delete;

  const std::string& desktop_bus() const { return desktop_.bus_address; }
  std::string tv_address() const { return subnet_ + ".2"; }

  // Starts (again) or stops the desktop's avahi-daemon; start waits until it serves.
  bool start_desktop_daemon();
  void stop_desktop_daemon();

  // avahi-publish of one service on the TV host, running until the result goes; nullptr
  // (with its output in a test failure) when it is not established within 10 s.
  std::unique_ptr<ChildProcess> publish(const std::string& name, const std::string& type, int port,
                                        const std::vector<std::string>& txt = {});

 private:
  struct Host {
    std::string name;       // the namespace
    std::string interface;  // its end of the veth pair
    std::string dir;        // configuration and bus socket
    std::string bus_address;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> daemon;
  };
  PrivateBonjour() = default;
  bool start_bus(Host& host, bool deny_browsing, std::string* why_not);
  bool start_daemon(Host& host, std::string* why_not);

  std::string base_;
  std::string subnet_;
  std::string dir_;
  Host desktop_;
  Host tv_;
};

}  // namespace pavonar::test
