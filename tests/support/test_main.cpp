// Test main: a fresh PAVONAR_HOME per test, and the main loop running on its own thread.

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/main_loop.h"
#include "support/fresh_home.h"

int main(int argc, char** argv) {
  pavonar::test::export_build_paths();
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new pavonar::test::FreshHome);
  auto& loop = pavonar::dispatch::main_loop();
  std::thread main_thread([&loop] { loop.run(); });
  int result = RUN_ALL_TESTS();
  loop.stop();
  main_thread.join();
  return result;
}
