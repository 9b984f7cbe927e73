#include "platform/ui/nib.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace pavonar::ui {
namespace {

std::mutex registry_mutex;
std::map<std::string, NibLoader>& registry() {
  static std::map<std::string, NibLoader> loaders;
  return loaders;
}

}  // namespace

void register_nib(const std::string& name, NibLoader loader) {
  std::lock_guard lock(registry_mutex);
  registry()[name] = std::move(loader);
}

bool nib_exists(const std::string& name) {
  std::lock_guard lock(registry_mutex);
  return registry().count(name) != 0;
}

std::vector<ViewPtr> load_nib(const std::string& name, Responder* owner) {
  NibLoader loader;
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(name);
    if (it == registry().end()) throw std::invalid_argument("no nib named '" + name + "'");
    loader = it->second;
  }
  std::vector<ViewPtr> views = loader(owner);
  for (auto& view : views)
    if (view) view->awakeFromNib();
  return views;
}

}  // namespace pavonar::ui
