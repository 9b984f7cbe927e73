// Test main of the UI tests: a fresh PAVONAR_HOME per test, and the QApplication with the Qt
// main loop on the main thread, where the tests run too. The tests' waits run the Qt loop.
// Without QT_QPA_PLATFORM the offscreen platform is used.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "platform/dispatch/main_loop.h"
#include "platform/ui/qt_main_loop.h"
#include "support/fresh_home.h"

int main(int argc, char** argv) {
  pavonar::test::export_build_paths();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new pavonar::test::FreshHome);
  int result = 0;
  {
    QApplication app(argc, argv);
    pavonar::dispatch::set_main_loop(pavonar::ui::make_qt_main_loop());
    result = RUN_ALL_TESTS();
    pavonar::dispatch::set_main_loop(nullptr);
  }
  return result;
}
