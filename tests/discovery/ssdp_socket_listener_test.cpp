// The SSDP socket listener: which address it binds, datagrams handed over one by one, and
// errors raised when the socket cannot be set up.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <algorithm>
#include <mutex>
#include <optional>

#include "discovery/ssdp_socket_listener.h"
#include "platform/dispatch/queue.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

class RecordingListenerDelegate : public SocketListenerDelegate {
 public:
  void socketDidReceiveDataFromAddress(const SSDPSocketListenerPtr&, const std::string& data,
                                       const std::string& address) override {
    std::lock_guard lock(mutex_);
    datagrams_.emplace_back(data, address);
  }
  void socketDidEncounterError(const SSDPSocketListenerPtr&, const foundation::ErrorPtr& error) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
  }
  std::vector<std::pair<std::string, std::string>> datagrams() const {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }
  std::vector<foundation::ErrorPtr> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> datagrams_;
  std::vector<foundation::ErrorPtr> errors_;
};

TEST(SSDPSocketListener, BindingAddressRule) {
  using Map = InterfaceAddressMap;
  const std::pair<std::optional<Map>, std::string> cases[] = {
      {std::nullopt, "0.0.0.0"},
      {Map{{"lo0/ipv4", "127.0.0.1"}, {"en2/ipv4", "10.0.2.1"}}, "0.0.0.0"},
      {Map{{"en0/ipv6", "fe80::1"}, {"en1/ipv4", "10.0.1.1"}}, "10.0.1.1"},
      {Map{{"en0/ipv4", "10.0.0.1"}, {"en1/ipv4", "10.0.1.1"}}, "10.0.0.1"},
      {Map{{"en0/ipv4", "10.0.0.1"}, {"bridge100/ipv4", "172.20.10.1"}}, "172.20.10.1"},
  };
  for (const auto& [addresses, expected] : cases) EXPECT_EQ(SSDPSocketListener::bindingAddressFrom(addresses), expected);
}

TEST(SSDPSocketListener, EveryDatagramReachesTheDelegateWithItsSender) {
  auto delegate = std::make_shared<RecordingListenerDelegate>();
  auto listener = SSDPSocketListener::initWithAddress("0.0.0.0", 0);
  listener->setDelegate(delegate);
  // A send on a listener never opened opens it.
  listener->sendData("hello", "127.0.0.1", 9);
  ASSERT_TRUE(listener->isOpen());
  ASSERT_NE(listener->localPort(), 0);

  std::string bound = listener->getIPAddress();
  if (bound == "0.0.0.0") bound = "127.0.0.1";
  boost::asio::io_context io;
  boost::asio::ip::udp::socket peer(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(bound), 0));
  const boost::asio::ip::udp::endpoint to(boost::asio::ip::make_address(bound), listener->localPort());
  peer.send_to(boost::asio::buffer(std::string("first")), to);
  peer.send_to(boost::asio::buffer(std::string("second\0x", 8)), to);
  ASSERT_TRUE(test::wait_until([&] { return delegate->datagrams().size() == 2; }));
  EXPECT_EQ(delegate->datagrams()[0], (std::pair<std::string, std::string>{"first", bound}));
  EXPECT_EQ(delegate->datagrams()[1], (std::pair<std::string, std::string>{std::string("second\0x", 8), bound}));

  listener->close();
  EXPECT_FALSE(listener->isOpen());
  EXPECT_TRUE(delegate->errors().empty());
}

// A delegate queue that keeps its blocks until the test runs them.
class HeldQueue : public dispatch::Queue {
 public:
  void async(dispatch::Block block) override {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  const std::string& label() const override { return label_; }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }
  void run_all() {
    std::vector<dispatch::Block> blocks;
    {
      std::lock_guard lock(mutex_);
      blocks.swap(blocks_);
    }
    for (const auto& block : blocks) block();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<dispatch::Block> blocks_;
  std::string label_ = "held";
};

// An open listener whose deliveries wait on a held queue, and a peer that sends it datagrams.
struct HeldListener {
  std::shared_ptr<RecordingListenerDelegate> delegate = std::make_shared<RecordingListenerDelegate>();
  std::shared_ptr<HeldQueue> queue = std::make_shared<HeldQueue>();
  SSDPSocketListenerPtr listener = SSDPSocketListener::initWithAddress("0.0.0.0", 0);
  std::string bound;
  boost::asio::io_context io;
  std::optional<boost::asio::ip::udp::socket> peer;

  HeldListener() {
    listener->setDelegate(delegate);
    listener->setDelegateQueue(queue);
    listener->open();
    bound = listener->getIPAddress();
    if (bound == "0.0.0.0") bound = "127.0.0.1";
    peer.emplace(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(bound), 0));
  }
  void send(const std::string& datagram) {
    peer->send_to(boost::asio::buffer(datagram),
                  boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(bound), listener->localPort()));
  }
};

TEST(SSDPSocketListener, DeliveriesPostedBeforeCloseStillArrive) {
  HeldListener held;
  ASSERT_TRUE(held.listener->isOpen());
  held.send("one");
  held.send("two");
  ASSERT_TRUE(test::wait_until([&] { return held.queue->size() == 2; }));

  // The owner closes and lets go of the listener, as a stopping discovery run does.
  held.listener->close();
  held.listener.reset();
  held.queue->run_all();
  EXPECT_TRUE(held.delegate->errors().empty());
  EXPECT_EQ(held.delegate->datagrams(),
            (std::vector<std::pair<std::string, std::string>>{{"one", held.bound}, {"two", held.bound}}));
}

// Datagrams beyond those waiting on the delegate queue are dropped, and the first drop says so
// in one line: a burst of answers larger than the bound loses its last ones, and the log
// tells why.
TEST(SSDPSocketListener, DatagramsBeyondTheWaitingBoundAreDroppedWithOneLine) {
  test::LogCapture log;
  HeldListener held;
  ASSERT_TRUE(held.listener->isOpen());
  const auto drops = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("datagrams wait to be handled") != std::string::npos; });
  };
  const std::size_t bound_count = SSDPSocketListener::kMaximumUndelivered;
  // In steps, so that the socket's own buffer never overflows.
  for (std::size_t sent = 0; sent < bound_count; sent += 16) {
    for (std::size_t i = 0; i < 16; ++i) held.send(std::to_string(sent + i));
    ASSERT_TRUE(test::wait_until([&] { return held.queue->size() == sent + 16; }));
  }
  EXPECT_EQ(drops(), 0);
  for (int i = 0; i < 3; ++i) held.send("late");
  ASSERT_TRUE(test::wait_until([&] { return drops() >= 1; }));
  held.listener->close();  // no read handler runs after this
  EXPECT_EQ(drops(), 1);
  held.queue->run_all();
  EXPECT_EQ(held.delegate->datagrams().size(), bound_count);
  EXPECT_EQ(held.delegate->datagrams().back().first, std::to_string(bound_count - 1));
}

TEST(SSDPSocketListener, ASocketThatCannotBeSetUpRaisesError1003) {
  auto delegate = std::make_shared<RecordingListenerDelegate>();
  auto listener = SSDPSocketListener::initWithAddress("not-a-group", 0);
  listener->setDelegate(delegate);
  listener->open();
  EXPECT_FALSE(listener->isOpen());
  ASSERT_TRUE(listener->error());
  EXPECT_EQ(listener->error()->code(), 1003);
  EXPECT_EQ(listener->error()->localized_description(), "Web Socket Error: Detection socket disconnected");
  listener->sendData("x", "127.0.0.1", 9);  // tries to open again, fails again, sends nothing
  ASSERT_TRUE(test::wait_until([&] { return delegate->errors().size() == 3; }));
  EXPECT_FALSE(listener->isOpen());
}

}  // namespace
}  // namespace pavonar::discovery
