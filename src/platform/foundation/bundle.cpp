#include "platform/foundation/bundle.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#ifndef PAVONAR_VERSION
#error "PAVONAR_VERSION must be defined by the build"
#endif

namespace pavonar::foundation {
namespace {

// share/pavonar next to the programs' bin folder, or PAVONAR_BUNDLE_ROOT when set.
std::filesystem::path bundle_root() {
  const char* root = std::getenv("PAVONAR_BUNDLE_ROOT");
  if (root && *root) return root;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path("share") / "pavonar";
  return (exe.parent_path().parent_path() / "share" / "pavonar").lexically_normal();
}

struct MainDeliverable {
  std::mutex mutex;
  std::string name = "Pavonar";
};

MainDeliverable& main_deliverable_state() {
  static MainDeliverable state;
  return state;
}

}  // namespace

Bundle::Bundle(std::filesystem::path directory) : directory_(std::move(directory)) {}

Bundle Bundle::for_deliverable(const std::string& deliverable) {
  return Bundle(bundle_root() / deliverable);
}

void Bundle::set_main_deliverable(const std::string& deliverable) {
  auto& state = main_deliverable_state();
  std::lock_guard lock(state.mutex);
  state.name = deliverable;
}

std::string Bundle::main_deliverable() {
  auto& state = main_deliverable_state();
  std::lock_guard lock(state.mutex);
  return state.name;
}

Bundle Bundle::main() { return for_deliverable(main_deliverable()); }

std::optional<std::filesystem::path> Bundle::path_for_resource(const std::string& name,
                                                               const std::string& type) const {
  if (name.empty()) return std::nullopt;
  auto path = directory_ / (type.empty() ? name : name + "." + type);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::optional<std::vector<uint8_t>> Bundle::read_resource(const std::string& name,
                                                          const std::string& type) const {
  auto path = path_for_resource(name, type);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string Bundle::short_version() { return PAVONAR_VERSION; }

}  // namespace pavonar::foundation
