// What the kernel says about how an interface reaches its network, in a network of the test's
// own: the veth pair of its default route is a cable, loopback and a missing interface are
// neither Wi-Fi nor cable, and none of them has a Wi-Fi name.

#include <gtest/gtest.h>

#include "platform/net/wifi_network.h"
#include "support/private_network.h"

namespace pavonar::net {
namespace {

TEST(LinkKind, AnEthernetRouteIsACableAndLoopbackNeither) {
  PAVONAR_RUN_IN_PRIVATE_NETWORK();
  const struct {
    const char* role;
    LinkKind kind;
  } cases[] = {{"en0", LinkKind::cable}, {"en1", LinkKind::cable}, {"lo0", LinkKind::other}, {"en9", LinkKind::other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    EXPECT_EQ(link_kind(c.role), c.kind);
    EXPECT_EQ(wifi_network_name(c.role), std::nullopt);
  }
}

}  // namespace
}  // namespace pavonar::net
