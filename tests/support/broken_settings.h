#pragma once
// Runs a program against a settings folder that cannot be used as usual: a full disk, a
// suite file without permission, a read-only suite file. The program runs in a private
// mount namespace where the settings folder is a small tmpfs holding a copy of the test's
// settings; the trouble is made there, so nothing outside the test changes. When the
// program has ended, the tmpfs's files are copied to after_dir() for the test to inspect.
// Needs root (mounts); the permission cases run the program without the capabilities that
// let root ignore file modes.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::test {

enum class SettingsTrouble { disk_full, no_permission, read_only_file };

inline const char* describe(SettingsTrouble trouble) {
  switch (trouble) {
    case SettingsTrouble::disk_full: return "disk full";
    case SettingsTrouble::no_permission: return "suite file without permission";
    case SettingsTrouble::read_only_file: return "read-only suite file";
  }
  return "?";
}

// Why the tests cannot make such a folder here, or none when they can.
inline std::optional<std::string> broken_settings_unavailable() {
  if (geteuid() != 0) return "needs root to mount a tmpfs in a private mount namespace";
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
    return "cannot make a private mount namespace here";
  return std::nullopt;
}

// Where the settings folder's files are copied once the program has ended.
inline std::filesystem::path after_dir() { return home() / "after" / "settings"; }

// The names in after_dir().
inline std::vector<std::string> names_after() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(after_dir(), ec))
    names.push_back(entry.path().filename().string());
  return names;
}

// Runs `read` with PAVONAR_HOME on the folder above after_dir(), so that suites opened there
// read the settings the program left.
template <class Read>
auto read_settings_after(Read read) {
  ScopedEnv home_after("PAVONAR_HOME", after_dir().parent_path().string());
  return read();
}

// `argv` wrapped to run as described above; the wrapper ends with the program's status.
inline std::vector<std::string> with_broken_settings(SettingsTrouble trouble,
                                                     std::vector<std::string> argv) {
  static const char* const kScript = R"(
set -e
dir=$1 after=$2 trouble=$3
shift 3
seed=$(mktemp -d)
cp -a "$dir"/. "$seed"/
mount -t tmpfs -o size=512k,mode=0755 pavonar-settings "$dir"
cp -a "$seed"/. "$dir"/
rm -rf "$seed"
drop=""
case $trouble in
  disk_full) dd if=/dev/zero of="$dir/.filler" bs=4k >/dev/null 2>&1 || true ;;
  no_permission) chmod 000 "$dir"/*.sqlite; drop=1 ;;
  read_only_file) chmod 444 "$dir"/*.sqlite; drop=1 ;;
esac
set +e
if [ -n "$drop" ]; then
  setpriv --bounding-set -dac_override,-dac_read_search -- "$@"
else
  "$@"
fi
status=$?
rm -f "$dir/.filler"
mkdir -p "$after"
cp -a "$dir"/. "$after"/
exit $status
)";
  const char* name = trouble == SettingsTrouble::disk_full       ? "disk_full"
                     : trouble == SettingsTrouble::no_permission ? "no_permission"
                                                                 : "read_only_file";
  std::vector<std::string> wrapped = {"/usr/bin/unshare", "-m", "--propagation", "private",
                                      "/bin/sh", "-c", kScript, "sh",
                                      (home() / "settings").string(), after_dir().string(), name};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

}  // namespace pavonar::test
