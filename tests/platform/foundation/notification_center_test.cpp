#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <thread>

namespace pavonar::foundation {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderOnly) {
  NotificationCenter center;
  auto device = std::make_shared<int>(1);
  auto other = std::make_shared<int>(2);
  std::vector<std::string> calls;
  center.add_observer("didSelectDevice", nullptr, [&](const Notification& n) {
    calls.push_back("any sender:" + n.user_info["deviceID"].get<std::string>());
  });
  center.add_observer("didSelectDevice", device.get(), [&](const Notification&) { calls.push_back("device"); });
  center.add_observer("didSelectDevice", other.get(), [&](const Notification&) { calls.push_back("other"); });
  center.add_observer("", nullptr, [&](const Notification& n) { calls.push_back("all:" + n.name); });
  center.add_observer("connect", nullptr, [&](const Notification&) { calls.push_back("connect"); });

  center.post("didSelectDevice", device, {{"deviceID", "192.168.1.20"}});
  EXPECT_EQ(calls, (std::vector<std::string>{"any sender:192.168.1.20", "device", "all:didSelectDevice"}));

  calls.clear();
  center.post("networkPolicyOK");
  EXPECT_EQ(calls, std::vector<std::string>{"all:networkPolicyOK"});
}

TEST(NotificationCenter, EachRegistrationRunsOnceAndRemovalStopsIt) {
  NotificationCenter center;
  int runs = 0;
  int owner = 0;
  auto first = center.add_observer("connect", nullptr, [&](const Notification&) { ++runs; });
  center.add_observer_for(&owner, "connect", nullptr, [&](const Notification&) { ++runs; });
  center.add_observer_for(&owner, "connect", nullptr, [&](const Notification&) { ++runs; });
  center.add_observer_for(&owner, "other", nullptr, [&](const Notification&) { runs += 100; });
  center.post("connect");
  EXPECT_EQ(runs, 3);

  center.remove_observers(&owner, "connect");
  center.post("connect");
  EXPECT_EQ(runs, 4);
  center.post("other");
  EXPECT_EQ(runs, 104);

  center.remove_observer(first);
  center.remove_observers(&owner);
  center.post("connect");
  center.post("other");
  EXPECT_EQ(runs, 104);
}

TEST(NotificationCenter, HandlersMayChangeObserversAndPostAgain) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::Token second = 0;
  center.add_observer("a", nullptr, [&](const Notification&) {
    calls.push_back("first");
    center.remove_observer(second);  // still hears this post, not the next
    center.add_observer("a", nullptr, [&](const Notification&) { calls.push_back("added"); });
    center.post("b");
  });
  second = center.add_observer("a", nullptr, [&](const Notification&) { calls.push_back("second"); });
  center.add_observer("b", nullptr, [&](const Notification&) { calls.push_back("b"); });

  center.post("a");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "b", "second"}));
  calls.clear();
  center.post("a");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "b", "added"}));
}

TEST(NotificationCenter, DeliversOnThePostingThreadWithTheExtraPayload) {
  NotificationCenter center;
  std::thread::id seen;
  int payload = 0;
  center.add_observer("ssid", nullptr, [&](const Notification& n) {
    seen = std::this_thread::get_id();
    payload = std::any_cast<int>(n.extra);
  });
  std::thread::id poster;
  std::thread([&] {
    poster = std::this_thread::get_id();
    center.post(Notification{"ssid", nullptr, nullptr, 42});
  }).join();
  EXPECT_EQ(seen, poster);
  EXPECT_EQ(payload, 42);
  EXPECT_EQ(&NotificationCenter::default_center(), &NotificationCenter::default_center());
}

}  // namespace
}  // namespace pavonar::foundation
