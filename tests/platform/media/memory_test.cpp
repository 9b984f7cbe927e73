// Available memory from cgroup files (v1 and v2) and /proc/meminfo, on fake trees.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/memory.h"
#include "support/test_support.h"

using namespace pavonar::media;
namespace fs = std::filesystem;

namespace {

// The temporary stream is closed at the end of its statement, so the text is in the file before
// anything reads it.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

TEST(AvailableMemory, TakesTheTightestCgroupLimitElseTheSystemFigure) {
  struct Case {
    const char* name;
    std::string proc_cgroup;
    std::vector<std::pair<std::string, std::string>> files;  // under the cgroup root
    uint64_t expected;
  };
  // meminfo counts in units of 1024 bytes, and this matches the MemAvailable line written below,
  // not MemTotal.
  const uint64_t system = 8000000ull * 1024;
  // What is free is the limit minus the usage, and the smallest figure up the tree wins: the
  // parent's 500000 − 450000 = 50000 beats the child's 600000. Usage above the limit must give 0,
  // not an unsigned wrap to a huge number. "max" in v2 and the huge number in v1 both count as no
  // limit.
  const std::vector<Case> cases = {
      {"v2 limited",
       "0::/app/x\n",
       {{"cgroup.controllers", "memory"},
        {"app/x/memory.max", "1000000"},
        {"app/x/memory.current", "400000"}},
       600000},
      {"v2 parent tighter",
       "0::/app/x\n",
       {{"cgroup.controllers", "memory"},
        {"app/x/memory.max", "1000000"},
        {"app/x/memory.current", "400000"},
        {"app/memory.max", "500000"},
        {"app/memory.current", "450000"}},
       50000},
      {"v2 no limit",
       "0::/app\n",
       {{"cgroup.controllers", "memory"}, {"app/memory.max", "max"}, {"app/memory.current", "5"}},
       system},
      {"v2 over limit",
       "0::/app\n",
       {{"cgroup.controllers", "memory"}, {"app/memory.max", "100"}, {"app/memory.current", "200"}},
       0},
      {"v1 limited",
       "4:memory:/box\n0::/\n",
       {{"memory/box/memory.limit_in_bytes", "300000"},
        {"memory/box/memory.usage_in_bytes", "100000"}},
       200000},
      {"v1 no limit",
       "4:cpu,memory:/box\n",
       {{"memory/box/memory.limit_in_bytes", "9223372036854771712"},
        {"memory/box/memory.usage_in_bytes", "100000"}},
       system},
      {"no cgroup files", "0::/gone\n", {}, system},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own tree, so one case's cgroup files can't be found by the next.
    const fs::path root = pavonar::test::home() / c.name;
    MemorySources sources{root / "proc", root / "cgroup"};
    write(sources.proc / "self" / "cgroup", c.proc_cgroup);
    write(sources.proc / "meminfo", "MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n");
    for (const auto& [file, text] : c.files) write(sources.cgroup / file, text);
    EXPECT_EQ(available_memory_bytes(sources), c.expected);
  }
}

TEST(AvailableMemory, ThisMachineHasSome) {
  const uint64_t available = available_memory_bytes();
  // The real figure varies, so only its order of magnitude is checked; the upper bound would catch
  // a "no limit" value of nearly 2^63 passed on as memory.
  EXPECT_GT(available, 25'000'000u);
  EXPECT_LT(available, uint64_t(1) << 50);
}
