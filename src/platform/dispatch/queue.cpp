/*
 * Supplies what the queues share: a per-thread chain of scopes that tells which queues the thread
 * is running for, and one timer thread that hands delayed blocks back to their queue through
 * async().
 */
#include "platform/dispatch/queue.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>

#include <future>
#include <thread>

namespace pavonar::dispatch {
namespace detail {
namespace {
thread_local const CurrentQueueScope* current_scope = nullptr;

// One thread that turns delays into submissions; the blocks themselves never run on it.
class TimerThread {
 public:
  TimerThread() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~TimerThread() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  void call_after(Duration delay, Block fn) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
    // The handler holds the timer, since destroying it early would cancel the wait.
    timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
      if (!ec) fn();
    });
  }

 private:
  // The guard keeps run() from returning while no timer is pending. The order of the members
  // matters: the thread starts last, when the context and the guard exist.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};
}  // namespace

CurrentQueueScope::CurrentQueueScope(const Queue* queue) : previous_(current_scope), queue_(queue) {
  current_scope = this;
}
CurrentQueueScope::~CurrentQueueScope() { current_scope = previous_; }

bool is_running(const Queue* queue) {
  // The whole chain is searched because scopes nest: a serial queue's drain on a global queue
  // matches both.
  for (auto* s = current_scope; s; s = s->previous_)
    if (s->queue_ == queue) return true;
  return false;
}

void call_after(Duration delay, Block fn) {
  static TimerThread timer_thread;
  timer_thread.call_after(delay, std::move(fn));
}
}  // namespace detail

void Queue::after(Duration delay, Block block) {
  if (delay <= Duration::zero()) {
    async(std::move(block));
    return;
  }
  // Holding the queue keeps it alive until the delay ends, so it must be owned by a shared_ptr.
  detail::call_after(delay, [self = shared_from_this(), block = std::move(block)]() mutable {
    self->async(std::move(block));
  });
}

bool Queue::is_current() const { return detail::is_running(this); }

void Queue::sync(Block block) {
  std::promise<void> done;
  async([&] {
    block();
    done.set_value();
  });
  done.get_future().wait();
}

void dispatch_on_main(Block block) {
  if (block) main_queue()->async(std::move(block));
}

}  // namespace pavonar::dispatch
