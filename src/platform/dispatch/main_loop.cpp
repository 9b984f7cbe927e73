/*
 * Holds the process-wide loop behind a mutex and routes main-queue blocks, delays and timers to
 * it. The loop is looked up on each call, and the first lookup creates an Asio loop if none was
 * installed.
 */
#include "platform/dispatch/main_loop.h"

#include <mutex>

namespace pavonar::dispatch {
namespace {

std::mutex loop_mutex;
std::shared_ptr<MainLoop>& loop_slot() {
  // Leaked on purpose: the loop must outlive every static that may post to it.
  static auto* slot = new std::shared_ptr<MainLoop>();
  return *slot;
}

class MainQueue final : public Queue {
 public:
  void async(Block block) override {
    // The raw pointer stays valid because main_queue() never frees the one queue it makes.
    main_loop().post([this, block = std::move(block)] {
      detail::CurrentQueueScope scope(this);
      block();
    });
  }
  void after(Duration delay, Block block) override {
    main_loop().post_after(delay, [this, block = std::move(block)] {
      detail::CurrentQueueScope scope(this);
      block();
    });
  }
  const std::string& label() const override { return label_; }

 private:
  std::string label_ = "com.pavonar.main-thread";
};

}  // namespace

void set_main_loop(std::shared_ptr<MainLoop> loop) {
  std::lock_guard lock(loop_mutex);
  loop_slot() = std::move(loop);
}

// The returned reference does not share ownership, so the loop must not be replaced while a caller
// may still use it.
MainLoop& main_loop() {
  std::lock_guard lock(loop_mutex);
  auto& slot = loop_slot();
  if (!slot) slot = make_asio_main_loop();
  return *slot;
}

QueuePtr main_queue() {
  static auto* queue = new QueuePtr(std::make_shared<MainQueue>());
  return *queue;
}

TimerPtr schedule_timer(Duration interval, bool repeats, Block block) {
  return main_loop().schedule_timer(interval, repeats, std::move(block));
}

bool is_main_thread() { return main_loop().is_loop_thread(); }

}  // namespace pavonar::dispatch
