// Test main: a fresh PAVONAR_HOME per test, and the main loop running on its own thread.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dispatch/main_loop.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  setenv("PAVONAR_BUNDLE_ROOT", PAVONAR_TEST_BUNDLE_ROOT, 0);
  setenv("PAVONAR_BIN_DIR", PAVONAR_TEST_BIN_DIR, 0);
  setenv("PAVONAR_SOURCE_DIR", PAVONAR_TEST_SOURCE_DIR, 0);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHome);
  auto& loop = pavonar::dispatch::main_loop();
  std::thread main_thread([&loop] { loop.run(); });
  int result = RUN_ALL_TESTS();
  loop.stop();
  main_thread.join();
  return result;
}
