/*
 * Keeps one process-wide link in a mutex-guarded slot and falls back to the shared discovery
 * manager while the slot is empty.
 */
#include "discovery/discovery_manager_link.h"

#include <mutex>

#include "discovery/discovery_manager.h"

namespace pavonar::discovery {
namespace {

std::mutex link_mutex;
std::shared_ptr<DiscoveryManagerLink> installed_link;

}  // namespace

std::shared_ptr<DiscoveryManagerLink> discovery_manager_link() {
  {
    std::lock_guard lock(link_mutex);
    if (installed_link) return installed_link;
  }
  // Called after the lock is released: making the shared manager installs a link through this same
  // non-recursive mutex.
  return DiscoveryManager::sharedManager();
}

void set_discovery_manager_link(std::shared_ptr<DiscoveryManagerLink> link) {
  std::lock_guard lock(link_mutex);
  installed_link = std::move(link);
}

void set_discovery_manager_link_if_none(std::shared_ptr<DiscoveryManagerLink> link) {
  std::lock_guard lock(link_mutex);
  if (!installed_link) installed_link = std::move(link);
}

}  // namespace pavonar::discovery
