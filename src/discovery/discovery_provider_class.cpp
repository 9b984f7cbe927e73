#include "discovery/discovery_provider_class.h"

#include <map>
#include <mutex>

namespace pavonar::discovery {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, DiscoveryProviderClass> classes;
};

Registry& registry() {
  static Registry* r = new Registry();  // lives until the process ends
  return *r;
}

}  // namespace

void register_discovery_provider_class(const DiscoveryProviderClass& cls) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.classes[cls.name] = cls;
}

const DiscoveryProviderClass* discovery_provider_class_named(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.classes.find(name);
  // Entries are never removed, and std::map keeps their addresses.
  return it == r.classes.end() ? nullptr : &it->second;
}

}  // namespace pavonar::discovery
