#pragma once
// Gives every test a fresh PAVONAR_HOME (removed after the test when it passed), and points
// the tests at the build's programs, bundles and sources.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace pavonar::test {

class FreshHome : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    std::string pattern = (std::filesystem::temp_directory_path() / "pavonar-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    setenv("PAVONAR_HOME", dir_.c_str(), 1);
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    std::error_code ec;
    if (info.result() && info.result()->Passed()) std::filesystem::remove_all(dir_, ec);
    unsetenv("PAVONAR_HOME");
  }

 private:
  std::filesystem::path dir_;
};

// PAVONAR_BUNDLE_ROOT, PAVONAR_BIN_DIR and PAVONAR_SOURCE_DIR, unless already set; and
// PAVONAR_VERBOSE, so that the programs a test starts show every log line it may wait for
// (the tests of the log's levels take it away again).
inline void export_build_paths() {
  setenv("PAVONAR_BUNDLE_ROOT", PAVONAR_TEST_BUNDLE_ROOT, 0);
  setenv("PAVONAR_BIN_DIR", PAVONAR_TEST_BIN_DIR, 0);
  setenv("PAVONAR_SOURCE_DIR", PAVONAR_TEST_SOURCE_DIR, 0);
  setenv("PAVONAR_VERBOSE", "1", 0);
}

}  // namespace pavonar::test
