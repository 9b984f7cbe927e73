#pragma once
// A discovery provider class as the discovery manager registers services with it: its name,
// how to make one, and whether a provider is of the class (or a subclass of it). Provider
// classes are known by name, as service classes are.

#include <functional>
#include <string>

#include "discovery/discovery_provider.h"

namespace pavonar::discovery {

struct DiscoveryProviderClass {
  std::string name;
  std::function<DiscoveryProviderPtr()> make;
  std::function<bool(const DiscoveryProvider&)> isKindOf;
};

// The class of provider type T, made with make_shared.
template <typename T>
DiscoveryProviderClass discovery_provider_class(std::string name) {
  return {std::move(name), [] { return std::make_shared<T>(); },
          [](const DiscoveryProvider& provider) { return dynamic_cast<const T*>(&provider) != nullptr; }};
}

void register_discovery_provider_class(const DiscoveryProviderClass& cls);
// The class registered under the name, or nullptr.
const DiscoveryProviderClass* discovery_provider_class_named(const std::string& name);

}  // namespace pavonar::discovery
