#include "discovery/discovery_manager_link.h"

#include <mutex>

namespace pavonar::discovery {
namespace {

std::mutex link_mutex;
std::shared_ptr<DiscoveryManagerLink> installed_link;

}  // namespace

std::shared_ptr<DiscoveryManagerLink> discovery_manager_link() {
  std::lock_guard lock(link_mutex);
  return installed_link;
}

void set_discovery_manager_link(std::shared_ptr<DiscoveryManagerLink> link) {
  std::lock_guard lock(link_mutex);
  installed_link = std::move(link);
}

}  // namespace pavonar::discovery
