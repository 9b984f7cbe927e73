#include <deque>
#include <mutex>

#include "platform/dispatch/queue.h"

namespace pavonar::dispatch {
namespace {

// Keeps at most one drain task on the target at any time, so blocks run one by one in order.
class SerialQueue final : public Queue {
 public:
  SerialQueue(std::string label, QueuePtr target) : label_(std::move(label)), target_(std::move(target)) {}

  void async(Block block) override {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(block));
      if (draining_) return;
      draining_ = true;
    }
    schedule_drain();
  }

  const std::string& label() const override { return label_; }

 private:
  // A drain runs a bounded batch, then yields the target's thread to other work.
  static constexpr int kBatch = 64;

  void schedule_drain() {
    target_->async([self = std::static_pointer_cast<SerialQueue>(shared_from_this())] { self->drain(); });
  }

  void drain() {
    detail::CurrentQueueScope scope(this);
    for (int i = 0; i < kBatch; ++i) {
      Block block;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) {
          draining_ = false;
          return;
        }
        block = std::move(pending_.front());
        pending_.pop_front();
      }
      block();
    }
    schedule_drain();
  }

  std::string label_;
  QueuePtr target_;
  std::mutex mutex_;
  std::deque<Block> pending_;
  bool draining_ = false;
};

}  // namespace

QueuePtr make_serial_queue(std::string label, QueuePtr target) {
  if (!target) target = global_queue(Priority::normal);
  return std::make_shared<SerialQueue>(std::move(label), std::move(target));
}

}  // namespace pavonar::dispatch
