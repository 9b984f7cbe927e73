#pragma once
// The main loop: one thread runs it; the main queue, timers and delayed calls of the
// programs run on that thread. The broadcast program uses the Asio loop; the desktop app
// installs a Qt-backed loop with the same interface before anything uses the main queue.

#include <memory>

#include "platform/dispatch/queue.h"

namespace pavonar::dispatch {

// A scheduled timer; it keeps its block (and what the block holds) until invalidated.
class Timer {
 public:
  virtual ~Timer() = default;
  // Stops the timer; the block is released and never runs again. Call it on the loop thread.
  virtual void invalidate() = 0;
  virtual bool is_valid() const = 0;
  // Runs the block now, on the calling thread; a one-shot timer is then invalidated.
  virtual void fire() = 0;
};

using TimerPtr = std::shared_ptr<Timer>;

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void post(Block block) = 0;
  virtual void post_after(Duration delay, Block block) = 0;
  // A timer on this loop; the first tick comes after one interval.
  virtual TimerPtr schedule_timer(Duration interval, bool repeats, Block block) = 0;
  // Runs blocks and timers on the calling thread until stop(); blocks posted before run()
  // wait for it.
  virtual void run() = 0;
  virtual void stop() = 0;
  // True on the thread that runs (or last ran) the loop.
  virtual bool is_loop_thread() const = 0;
};

// Installs the process's main loop; call it before the main queue is first used.
void set_main_loop(std::shared_ptr<MainLoop> loop);
// The process's main loop; an Asio loop unless another one was installed.
MainLoop& main_loop();

// A timer on the main loop (the current run loop of every caller in these programs).
TimerPtr schedule_timer(Duration interval, bool repeats, Block block);

bool is_main_thread();

std::shared_ptr<MainLoop> make_asio_main_loop();

}  // namespace pavonar::dispatch
