#include "platform/foundation/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace pavonar::foundation::paths {
namespace {

// A set, non-empty variable; the environment is read at every call so that a test can move
// PAVONAR_HOME between cases.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::filesystem::path user_home() {
  if (const char* home = env("HOME")) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

// An XDG base directory: the variable when it holds an absolute path, else the default below
// the user's home.
std::filesystem::path xdg_dir(const char* variable, const char* default_below_home) {
  if (const char* value = env(variable); value && value[0] == '/') return value;
  return user_home() / default_below_home;
}

std::filesystem::path created(std::filesystem::path dir) {
  std::error_code ignored;  // a folder that cannot be made shows up when it is used
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

}  // namespace

std::filesystem::path settings_dir() {
  if (const char* home = env("PAVONAR_HOME")) return created(std::filesystem::path(home) / "settings");
  return created(xdg_dir("XDG_CONFIG_HOME", ".config") / "pavonar");
}

std::filesystem::path data_dir(const std::string& deliverable) {
  if (const char* home = env("PAVONAR_HOME")) return created(std::filesystem::path(home) / deliverable);
  return created(xdg_dir("XDG_DATA_HOME", ".local/share") / "pavonar" / deliverable);
}

std::filesystem::path state_dir() {
  if (const char* home = env("PAVONAR_HOME")) return created(std::filesystem::path(home) / "state");
  return created(xdg_dir("XDG_STATE_HOME", ".local/state") / "pavonar");
}

std::filesystem::path documents_dir(const std::string& deliverable) {
  return created(data_dir(deliverable) / "Documents");
}

}  // namespace pavonar::foundation::paths
