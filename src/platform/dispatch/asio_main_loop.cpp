#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <thread>

#include "platform/dispatch/block_timer.h"
#include "platform/dispatch/main_loop.h"

namespace pavonar::dispatch {
namespace {

namespace asio = boost::asio;

class AsioTimer final : public BlockTimer {
 public:
  AsioTimer(asio::io_context& io, Duration interval, bool repeats, Block block)
      : BlockTimer(repeats, std::move(block)), timer_(io), interval_(interval) {}

  // On the loop's thread: the timer object is not safe against concurrent waits.
  void start() { arm(); }

 private:
  std::shared_ptr<AsioTimer> self() { return shared_as<AsioTimer>(); }

  void stop_clock() override {
    asio::post(timer_.get_executor(), [self = self()] { self->timer_.cancel(); });
  }

  void arm() {
    timer_.expires_after(interval_);
    timer_.async_wait([self = self()](const boost::system::error_code& ec) {
      if (ec || !self->is_valid()) return;
      if (self->repeats()) self->arm();
      self->fire();
    });
  }

  asio::steady_timer timer_;
  Duration interval_;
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
