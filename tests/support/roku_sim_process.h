#pragma once
// Runs tools/roku-sim as a child process for a test and reads its status lines.
//
//   auto roku = RokuSimProcess::start({"--installed", "11", "--install-on-select"});
//   ASSERT_TRUE(roku);
//   ... point the code under test at roku->address() and roku->port() ...
//   EXPECT_TRUE(roku->wait_for_line("^launch 518207 "));
//   EXPECT_EQ(roku->stop(), 0);
//
// The sim listens on port 0 unless the arguments name a --port. The test target also
// compiles tests/platform/replaykit/child_process.cpp and depends on the roku-sim target.

#include <memory>
#include <string>
#include <vector>

#include "support/sim_process.h"

namespace pavonar::test {

class RokuSimProcess : public SimProcess {
 public:
  static std::unique_ptr<RokuSimProcess> start(std::vector<std::string> args = {},
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return launch<RokuSimProcess>("roku-sim", std::move(args), timeout);
  }

 private:
  friend class SimProcess;
  RokuSimProcess() = default;
};

}  // namespace pavonar::test
