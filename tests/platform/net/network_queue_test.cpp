/*
 * Checks when blocks sent to the network queue from inside an event loop handler get to run, by
 * logging each step in one vector and comparing the whole order.
 */
#include "platform/net/network_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <string>
#include <vector>

#include "platform/net/network_thread.h"

using namespace pavonar;
using namespace std::chrono_literals;

namespace {

TEST(NetworkQueue, BlocksSubmittedDuringATurnRunInOrderWhenItEnds) {
  auto queue = net::network_queue();
  std::vector<std::string> order;  // touched on the network thread only
  std::promise<void> done;
  boost::asio::post(net::detail::network_context(), [&] {
    {
      // The inner braces end the turn before the handler itself returns, which is why both queued
      // blocks come ahead of "after the turn".
      net::detail::NetworkTurn turn;
      queue->async([&] {
        order.push_back(queue->is_current() ? "first on the queue" : "first elsewhere");
        // Submitted while the turn's blocks run: the event loop runs it, after the turn.
        queue->async([&] {
          order.push_back("submitted by a block");
          done.set_value();
        });
      });
      queue->async([&] { order.push_back("second"); });
      order.push_back("handler");
    }
    order.push_back("after the turn");
  });
  // The last push comes before set_value, so once the future is ready this thread can read order.
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"handler", "first on the queue", "second",
                                             "after the turn", "submitted by a block"}));
}

}  // namespace
