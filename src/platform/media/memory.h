#pragma once
// How much more memory this process may use: what its cgroup still allows when the cgroup
// (or one above it) has a limit, never more than the system's available memory.

#include <cstdint>
#include <filesystem>

namespace pavonar::media {

struct MemorySources {
  std::filesystem::path proc = "/proc";  // self/cgroup, meminfo
  std::filesystem::path cgroup = "/sys/fs/cgroup";
};

uint64_t available_memory_bytes(const MemorySources& sources = {});

}  // namespace pavonar::media
