// The own-address rule and the interface roles it relies on.
#include <gtest/gtest.h>

#include "common/own_address.h"

namespace pavonar::common {
namespace {

using net::AddressFamily;
using net::InterfaceAddress;

// Shortens the tables below: an IPv4 entry with an empty second field, up unless stated otherwise.
InterfaceAddress v4(std::string name, std::string address, bool up = true) {
  return {std::move(name), "", up, AddressFamily::ipv4, std::move(address)};
}

// An ordinary en0 address wins over cellular, but once bridge100 is there the cellular address is
// taken, even with en0 present. The bridge's own address is used only without cellular. Entries
// that are down, IPv6 or loopback leave the all-zero address.
TEST(OwnAddress, RuleTable) {
  const struct {
    const char* what;
    std::vector<InterfaceAddress> entries;
    std::string expected;
  } cases[] = {
      {"wifi with cellular up", {v4("en0", "192.168.1.20"), v4("pdp_ip0", "10.64.1.2")}, "192.168.1.20"},
      {"link-local en0 is passed over", {v4("en0", "169.254.3.4"), v4("en1", "10.0.0.5")}, "10.0.0.5"},
      {"hotspot with cellular", {v4("en0", "192.168.1.20"), v4("bridge100", "172.20.10.1"), v4("pdp_ip0", "10.64.1.2")},
       "10.64.1.2"},
      {"hotspot without cellular", {v4("bridge100", "172.20.10.1")}, "172.20.10.1"},
      {"interface down", {v4("en0", "192.168.1.20", false)}, "0.0.0.0"},
      {"only ipv6", {{"en0", "", true, AddressFamily::ipv6, "fe80::1"}}, "0.0.0.0"},
      {"nothing", {}, "0.0.0.0"},
      {"loopback alone", {v4("lo0", "127.0.0.1")}, "0.0.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_from(addresses_from(c.entries)), c.expected) << c.what;
}

// The key is the interface name with the family, so both families of en0 have a place, and a later
// entry of the same key replaces the earlier one.
TEST(OwnAddress, MapKeysAndReplacement) {
  const auto map = addresses_from({v4("en0", "10.0.0.1"), v4("en0", "10.0.0.2"),
                                   {"en0", "", true, AddressFamily::ipv6, "fe80::2"}});
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("en0/ipv4"), "10.0.0.2");
  EXPECT_EQ(map->at("en0/ipv6"), "fe80::2");
  // With no usable entry the result is empty, not a map without entries.
  EXPECT_FALSE(addresses_from({v4("en0", "10.0.0.1", false)}));
}

TEST(InterfaceRoles, DefaultRouteOrChosenInterfaceIsEn0) {
  const std::vector<std::string> up = {"eth0", "wlan0", "docker0"};
  // The default route's interface becomes en0, and the others are numbered from en1 in list order.
  auto roles = net::assign_interface_roles(up, "wlan0", "");
  EXPECT_EQ(roles.name_for("wlan0", false), "en0");
  EXPECT_EQ(roles.name_for("eth0", false), "en1");
  EXPECT_EQ(roles.name_for("docker0", false), "en2");
  EXPECT_EQ(roles.name_for("lo", true), "lo0");
  // A chosen interface that is up goes before the default route.
  roles = net::assign_interface_roles(up, "wlan0", "docker0");
  EXPECT_EQ(roles.name_for("docker0", false), "en0");
  // With neither given, the first in the list becomes en0.
  roles = net::assign_interface_roles(up, "", "");
  EXPECT_EQ(roles.name_for("eth0", false), "en0");
  // A chosen interface that is not up changes nothing.
  roles = net::assign_interface_roles(up, "wlan0", "tun9");
  EXPECT_EQ(roles.name_for("eth0", false), "en0");
}

// Reads the real interfaces, so the machine needs an IPv4 loopback that is up.
TEST(InterfaceRoles, LoopbackOfThisMachineIsLo0) {
  const auto map = getIPAddresses();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("lo0/ipv4"), "127.0.0.1");
}

}  // namespace
}  // namespace pavonar::common
