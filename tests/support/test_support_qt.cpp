// The waits of the UI tests: on the Qt thread (where the tests run) they run the Qt loop
// while they wait, so main-queue work, timers and widget events go on.

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/dispatch/queue.h"
#include "support/test_support.h"

namespace pavonar::test {
namespace {

bool on_qt_thread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool pump = on_qt_thread();
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (pump) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void run_on_main(const std::function<void()>& block) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  dispatch::dispatch_on_main([block, done] {
    block();
    *done = true;
  });
  if (!wait_until([done] { return done->load(); }, std::chrono::seconds(10)))
    throw std::runtime_error("main queue did not run the block within 10 s");
}

}  // namespace pavonar::test
