#include "platform/net/network_queue.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <vector>

#include "platform/log/log.h"
#include "platform/net/network_thread.h"

namespace pavonar::net {
namespace {

// Network thread only: how deep in NetworkTurns it is, and the blocks they hold back.
thread_local int turn_depth = 0;
thread_local std::vector<dispatch::Block> turn_blocks;

class NetworkQueue final : public dispatch::Queue {
 public:
  void async(dispatch::Block block) override {
    dispatch::Block run = [this, block = std::move(block)] {
      dispatch::detail::CurrentQueueScope scope(this);
      block();
    };
    if (turn_depth > 0) {
      turn_blocks.push_back(std::move(run));
      return;
    }
    boost::asio::post(detail::network_context(), std::move(run));
  }
  const std::string& label() const override { return label_; }

 private:
  std::string label_ = "com.pavonar.net.network-thread";
};

}  // namespace

dispatch::QueuePtr network_queue() {
  // Lives as long as the network thread, which is never destroyed before process exit.
  static auto* queue = new dispatch::QueuePtr(std::make_shared<NetworkQueue>());
  return *queue;
}

namespace detail {

NetworkTurn::NetworkTurn() : uncaught_exceptions_(std::uncaught_exceptions()) { ++turn_depth; }

NetworkTurn::~NetworkTurn() {
  if (--turn_depth > 0 || turn_blocks.empty()) return;
  std::vector<dispatch::Block> blocks;
  blocks.swap(turn_blocks);
  if (std::uncaught_exceptions() > uncaught_exceptions_) {
    // The handler is being unwound: leave the blocks to the loop.
    for (auto& block : blocks) boost::asio::post(detail::network_context(), std::move(block));
    return;
  }
  for (auto& block : blocks) {
    // As the network thread's loop does for a block it runs.
    try {
      block();
    } catch (const std::exception& e) {
      log::error("Network thread: unexpected exception: %s", e.what());
    } catch (...) {
      log::error("Network thread: unexpected exception");
    }
  }
}

}  // namespace detail
}  // namespace pavonar::net
