/*
 * Finds a program's resource files on disk, reads them and explains what is missing. A bundle is
 * only a folder path, built from the environment override or the executable's location, and no
 * file is checked until a resource is asked for. The name of the running program's deliverable is
 * shared state behind a mutex, so main() gives the program's own bundle only after
 * set_main_deliverable(). missing_report() uses the same lookup as the readers, so it names the
 * folder they use.
 */
#include "platform/foundation/bundle.h"

#include <algorithm>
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

const char* bundle_root_override() {
  const char* root = std::getenv("PAVONAR_BUNDLE_ROOT");
  // An empty variable counts as unset; otherwise resources would be sought relative to the working
  // directory.
  return root && *root ? root : nullptr;
}

// The folder above the programs' bin folder: a build tree or an installation prefix.
std::optional<std::filesystem::path> program_prefix() {
  std::error_code ec;
  // The folder is two steps up from the running binary: /opt/app/bin/tool gives /opt/app.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path().parent_path().lexically_normal();
}

// share/pavonar next to the programs' bin folder, or PAVONAR_BUNDLE_ROOT when set.
std::filesystem::path bundle_root() {
  if (const char* root = bundle_root_override()) return root;
  auto prefix = program_prefix();
  if (!prefix) return std::filesystem::path("share") / "pavonar";
  return *prefix / "share" / "pavonar";
}

// What brings the bundle back, from where the program looked for it.
std::string bundle_remedy(const std::string& program) {
  if (bundle_root_override())
    return "set PAVONAR_BUNDLE_ROOT to the share/pavonar folder of a build or an installation, or unset it";
  auto prefix = program_prefix();
  std::error_code ec;
  // A build tree: its build makes the bundle with the program.
  if (prefix && std::filesystem::exists(*prefix / "CMakeCache.txt", ec))
    return "build them with: cmake --build " + prefix->string() + " --target " + program;
  return "install Pavonar again";
}

struct MainDeliverable {
  std::mutex mutex;
  std::string name = "Pavonar";
};

MainDeliverable& main_deliverable_state() {
  // Built on first use, so code that runs during static initialisation can reach it too.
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

// Returns a copy, because a reference would be read after the lock is gone.
std::string Bundle::main_deliverable() {
  auto& state = main_deliverable_state();
  std::lock_guard lock(state.mutex);
  return state.name;
}

Bundle Bundle::main() { return for_deliverable(main_deliverable()); }

std::optional<std::filesystem::path> Bundle::path_for_resource(const std::string& name,
                                                               const std::string& type) const {
  if (name.empty()) return std::nullopt;
  // With an empty type the name is used whole, which lets missing_report() pass names that already
  // contain their extension.
  auto path = directory_ / (type.empty() ? name : name + "." + type);
  std::error_code ec;
  // The error_code overload turns a failed lookup, such as one denied by permissions, into "not
  // there" instead of an exception.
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

std::optional<std::string> Bundle::missing_report(const std::string& program, const std::string& deliverable,
                                                  std::string_view files, const std::string& effect) {
  const Bundle bundle = for_deliverable(deliverable);
  const std::string folder = bundle.directory().string();
  std::error_code ec;
  // Without the folder nothing of it is there; a file that is missing has its own line where
  // it is read, which says what goes without it.
  if (!std::filesystem::is_directory(bundle.directory(), ec))
    return "Resources missing: there is no folder " + folder + ", so " + effect + "; " + bundle_remedy(program) + ".";
  std::string missing;
  // For "a,b" the size is 3: the first pass takes "a" and sets start to 2; the second finds no
  // comma, takes "b" and sets start to 4, which ends the loop. min() turns npos into the size;
  // without it, comma + 1 would wrap to 0 and the loop would start over.
  for (size_t start = 0; start <= files.size();) {
    const size_t comma = std::min(files.find(',', start), files.size());
    const std::string name(files.substr(start, comma - start));
    start = comma + 1;
    // Empty names, from an empty list or a doubled comma, are skipped.
    if (name.empty() || bundle.path_for_resource(name, "")) continue;
    missing += (missing.empty() ? "" : ", ") + name;
  }
  if (missing.empty()) return std::nullopt;
  return "Resources missing: " + folder + " lacks " + missing + "; " + bundle_remedy(program) + ".";
}

}  // namespace pavonar::foundation
