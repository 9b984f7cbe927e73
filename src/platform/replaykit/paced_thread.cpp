#include "platform/replaykit/paced_thread.h"

namespace pavonar::replaykit {

PacedThread::~PacedThread() { stop(); }

void PacedThread::start(std::chrono::nanoseconds interval, Tick tick) {
  stop();
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    stop_requested_ = false;
    tick_ = std::move(tick);
    interval_ = interval;
  }
  thread_ = std::thread([this, interval] { run(interval); });
}

void PacedThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_requested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  tick_ = nullptr;
}

void PacedThread::run(std::chrono::nanoseconds interval) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    tick_started_ = Clock::now();
    lock.unlock();
    bool go_on = tick_();
    lock.lock();
    if (!go_on) return;
    next += interval;
    auto now = Clock::now();
    // More than a whole tick behind (a slow tick, a suspended machine): skip the missed ones.
    if (next + interval < now) next = now;
    wake_.wait_until(lock, next, [this] { return stopping_; });
  }
}

}  // namespace pavonar::replaykit
