/*
 * Estimates the memory still open to the process by reading text files under the proc and cgroup
 * roots it is given. One path takes the system-wide figure from meminfo; the other finds the
 * process's cgroups and follows each memory hierarchy upwards, keeping the tightest remainder. The
 * smaller of the two results wins. A file that is absent or cannot be parsed yields an empty
 * optional and drops out of the comparison rather than counting as zero.
 */
#include "platform/media/memory.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace pavonar::media {

namespace {

namespace fs = std::filesystem;

// cgroup v1 reports "no limit" as a huge number near 2^63 rounded to the page size.
constexpr uint64_t kNoLimitV1 = uint64_t(1) << 60;

std::optional<uint64_t> read_number(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return std::nullopt;
  try {
    std::size_t used = 0;
    const uint64_t value = std::stoull(text, &used);
    // The whole word must be a number: "12x" stops after two characters and is rejected.
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<uint64_t> system_available(const fs::path& proc) {
  std::ifstream in(proc / "meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kib = 0;
    // The figure is in units of 1024 bytes. Lines that do not parse as a key and a number are
    // passed over.
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

// The smallest room left under a limit, walking from the process's cgroup up to the root.
std::optional<uint64_t> room_under_limits(const fs::path& base, const std::string& group,
                                          const char* limit_file, const char* usage_file,
                                          uint64_t no_limit_from) {
  std::optional<uint64_t> room;
  // The leading slash has to go, since joining an absolute path to base would discard base. "/a/b"
  // is visited as a/b, then a, then base itself.
  fs::path dir = fs::path(group).relative_path();
  while (true) {
    const fs::path here = base / dir;
    const auto limit = read_number(here / limit_file);
    const auto usage = read_number(here / usage_file);
    if (limit && usage && *limit < no_limit_from) {
      // Usage can exceed the limit, and the unsigned subtraction would then wrap to a huge value.
      const uint64_t left = *limit > *usage ? *limit - *usage : 0;
      // An ancestor can be tighter than the group itself: 500 with 200 used leaves 300, but a
      // parent of 1000 with 900 used leaves 100, so the result is 100.
      room = room ? std::min(*room, left) : left;
    }
    if (dir.empty()) break;
    dir = dir.parent_path();
  }
  return room;
}

std::optional<uint64_t> cgroup_room(const MemorySources& sources) {
  std::ifstream in(sources.proc / "self" / "cgroup");
  std::string line;
  std::optional<uint64_t> room;
  auto keep_smallest = [&room](std::optional<uint64_t> value) {
    if (value) room = room ? std::min(*room, *value) : *value;
  };
  // Lines are "id:controllers:path"; "0::path" is the unified (v2) hierarchy.
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      // Hybrid systems mount the unified hierarchy beside the v1 controllers.
      const fs::path base = fs::exists(sources.cgroup / "cgroup.controllers")
                                ? sources.cgroup
                                : sources.cgroup / "unified";
      // No numeric cut-off is needed here, because read_number() already turns the word "max" into
      // no value.
      keep_smallest(room_under_limits(base, path, "memory.max", "memory.current", UINT64_MAX));
    } else {
      std::istringstream list(controllers);
      std::string controller;
      while (std::getline(list, controller, ',')) {
        if (controller == "memory") {
          keep_smallest(room_under_limits(sources.cgroup / "memory", path, "memory.limit_in_bytes",
                                          "memory.usage_in_bytes", kNoLimitV1));
        }
      }
    }
  }
  return room;
}

}  // namespace

uint64_t available_memory_bytes(const MemorySources& sources) {
  const auto system = system_available(sources.proc);
  const auto cgroup = cgroup_room(sources);
  if (cgroup && system) return std::min(*cgroup, *system);
  if (cgroup) return *cgroup;
  // With neither source readable the answer is 0, which callers cannot tell from memory being
  // exhausted.
  return system.value_or(0);
}

}  // namespace pavonar::media
