#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "platform/dispatch/queue.h"

namespace pavonar::dispatch {
namespace {

class GlobalQueue final : public Queue {
 public:
  GlobalQueue(std::string label, std::size_t threads) : label_(std::move(label)), pool_(threads) {}
  ~GlobalQueue() override { pool_.join(); }

  void async(Block block) override {
    boost::asio::post(pool_, [this, block = std::move(block)] {
      detail::CurrentQueueScope scope(this);
      block();
    });
  }
  const std::string& label() const override { return label_; }

 private:
  std::string label_;
  boost::asio::thread_pool pool_;
};

std::size_t pool_size() {
  // Blocks may wait (semaphores, groups); a few spare threads keep a waiting block from
  // starving the queue.
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

}  // namespace

QueuePtr global_queue(Priority priority) {
  static const std::array<const char*, 4> labels = {
      "com.pavonar.global.high", "com.pavonar.global.default", "com.pavonar.global.low",
      "com.pavonar.global.background"};
  // Deliberately leaked: blocks may still be submitted while static destructors run.
  static std::array<QueuePtr, 4>* queues = new std::array<QueuePtr, 4>();
  static std::mutex mutex;
  auto index = static_cast<std::size_t>(priority);
  std::lock_guard lock(mutex);
  auto& q = (*queues)[index];
  if (!q) q = std::make_shared<GlobalQueue>(labels[index], pool_size());
  return q;
}

}  // namespace pavonar::dispatch
