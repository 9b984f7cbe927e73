#include "platform/ui/qt_main_loop.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/dispatch/block_timer.h"

namespace pavonar::ui {
namespace {

using dispatch::Block;
using dispatch::Duration;

// Qt timers count whole milliseconds; round up so that nothing runs early.
int timer_milliseconds(Duration delay) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
  return static_cast<int>(std::min<long long>(ms.count(), INT_MAX));
}

void post_to(QObject* context, Block block) {
  if (context) QMetaObject::invokeMethod(context, std::move(block), Qt::QueuedConnection);
}

class QtTimer final : public dispatch::BlockTimer {
 public:
  QtTimer(QObject* context, Duration interval, bool repeats, Block block)
      : BlockTimer(repeats, std::move(block)), context_(context), interval_(interval) {}

  // On the loop thread. The QTimer's connection holds this object, as the loop holds a
  // scheduled timer until it is invalidated.
  void start() {
    if (!is_valid() || !context_) return;
    qtimer_ = new QTimer(context_);
    qtimer_->setTimerType(Qt::PreciseTimer);
    qtimer_->setSingleShot(!repeats());
    QObject::connect(qtimer_, &QTimer::timeout, qtimer_, [self = self()] { self->fire(); });
    qtimer_->start(timer_milliseconds(interval_));
  }

 private:
  std::shared_ptr<QtTimer> self() { return shared_as<QtTimer>(); }

  // Deleted a loop turn later, never while the QTimer may be emitting the tick that got
  // here; a tick that still comes finds the timer invalid.
  void stop_clock() override {
    post_to(context_, [self = self()] { delete self->qtimer_.data(); });
  }

  QPointer<QObject> context_;  // gone with the loop; a timer may be held longer
  QPointer<QTimer> qtimer_;
  Duration interval_;
};

class QtMainLoop final : public dispatch::MainLoop {
 public:
  QtMainLoop() : context_(std::make_unique<QObject>()), thread_(std::this_thread::get_id()) {}

  void post(Block block) override { post_to(context_.get(), std::move(block)); }

  void post_after(Duration delay, Block block) override {
    auto deadline = std::chrono::steady_clock::now() + delay;
    auto start = [context = context_.get(), deadline, block = std::move(block)]() mutable {
      int ms = timer_milliseconds(deadline - std::chrono::steady_clock::now());
      QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(block));
    };
    // Qt timers are started on their own thread; from elsewhere, hop there first.
    if (is_loop_thread())
      start();
    else
      post(std::move(start));
  }

  dispatch::TimerPtr schedule_timer(Duration interval, bool repeats, Block block) override {
    auto timer = std::make_shared<QtTimer>(context_.get(), interval, repeats, std::move(block));
    if (is_loop_thread())
      timer->start();
    else
      post([timer] { timer->start(); });
    return timer;
  }

  void run() override { QCoreApplication::exec(); }

  void stop() override {
    // Queued, so that a stop() before run() ends the next run() at once.
    if (auto* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }

  bool is_loop_thread() const override { return std::this_thread::get_id() == thread_; }

 private:
  std::unique_ptr<QObject> context_;
  std::thread::id thread_;
};

}  // namespace

std::shared_ptr<dispatch::MainLoop> make_qt_main_loop() { return std::make_shared<QtMainLoop>(); }

}  // namespace pavonar::ui
