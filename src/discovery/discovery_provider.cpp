/*
 * Guards the weak delegate reference with a mutex and gives the provider operations neutral
 * defaults.
 */
#include "discovery/discovery_provider.h"

namespace pavonar::discovery {

std::shared_ptr<DiscoveryProviderDelegate> DiscoveryProvider::delegate() const {
  std::lock_guard lock(delegateMutex_);
  // The caller gets a strong reference, which keeps the delegate alive while in use, or null once
  // it has been destroyed.
  return delegate_.lock();
}

void DiscoveryProvider::setDelegate(const std::shared_ptr<DiscoveryProviderDelegate>& delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = delegate;
}

void DiscoveryProvider::addDeviceFilter(const nlohmann::ordered_json& /*filter*/) {}
void DiscoveryProvider::removeDeviceFilter(const nlohmann::ordered_json& /*filter*/) {}
void DiscoveryProvider::startDiscovery() {}
void DiscoveryProvider::stopDiscovery() {}
bool DiscoveryProvider::isEmpty() const { return true; }

}  // namespace pavonar::discovery
