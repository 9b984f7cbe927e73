#include "platform/net/network_queue.h"

#include <boost/asio/post.hpp>

#include "platform/net/network_thread.h"

namespace pavonar::net {
namespace {

class NetworkQueue final : public dispatch::Queue {
 public:
  void async(dispatch::Block block) override {
    boost::asio::post(detail::network_context(), [this, block = std::move(block)] {
      dispatch::detail::CurrentQueueScope scope(this);
      block();
    });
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

}  // namespace pavonar::net
