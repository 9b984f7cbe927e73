#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/dispatch/main_loop.h"

namespace pavonar::dispatch {
namespace {

namespace asio = boost::asio;

class AsioTimer final : public Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer(asio::io_context& io, Duration interval, bool repeats, Block block)
      : timer_(io), interval_(interval), repeats_(repeats), block_(std::move(block)) {}

  void start() { arm(); }

  void invalidate() override {
    Block dropped;
    {
      std::lock_guard lock(mutex_);
      if (!valid_) return;
      valid_ = false;
      dropped = std::move(block_);
      block_ = nullptr;
    }
    // The block may own this timer's last holder; drop it outside the lock.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

  bool is_valid() const override {
    std::lock_guard lock(mutex_);
    return valid_;
  }

  void fire() override {
    Block block;
    {
      std::lock_guard lock(mutex_);
      if (!valid_) return;
      block = block_;
    }
    block();
    if (!repeats_) invalidate();
  }

 private:
  void arm() {
    timer_.expires_after(interval_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || !self->is_valid()) return;
      if (self->repeats_) self->arm();
      self->fire();
    });
  }

  asio::steady_timer timer_;
  Duration interval_;
  bool repeats_;
  mutable std::mutex mutex_;
  bool valid_ = true;
  Block block_;
};

class AsioMainLoop final : public MainLoop {
 public:
  AsioMainLoop() : guard_(io_.get_executor()) {}

  void post(Block block) override { asio::post(io_, std::move(block)); }

  void post_after(Duration delay, Block block) override {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([timer, block = std::move(block)](const boost::system::error_code& ec) {
      if (!ec) block();
    });
  }

  TimerPtr schedule_timer(Duration interval, bool repeats, Block block) override {
    auto timer = std::make_shared<AsioTimer>(io_, interval, repeats, std::move(block));
    // Arm on the loop's thread: the timer object is not safe against concurrent waits.
    asio::post(io_, [timer] { timer->start(); });
    return timer;
  }

  void run() override {
    loop_thread_ = std::this_thread::get_id();
    // A stop() that came before run() ends it at once; afterwards the loop can run again.
    io_.run();
    io_.restart();
  }

  void stop() override { io_.stop(); }

  bool is_loop_thread() const override { return loop_thread_.load() == std::this_thread::get_id(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::atomic<std::thread::id> loop_thread_{};
};

}  // namespace

std::shared_ptr<MainLoop> make_asio_main_loop() { return std::make_shared<AsioMainLoop>(); }

}  // namespace pavonar::dispatch
