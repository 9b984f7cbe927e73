#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "support/test_support.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using namespace std::chrono_literals;
using dispatch::main_loop;
using test::wait_until;

TEST(QtMainLoop, BlocksFromEveryThreadRunOnTheQtThreadInTheOrderEachThreadPosted) {
  const auto qt_thread = std::this_thread::get_id();
  ASSERT_TRUE(dispatch::is_main_thread());
  std::map<int, std::vector<int>> seen;  // only touched on the Qt thread
  std::atomic<int> ran{0};
  std::atomic<bool> off_thread{false};
  constexpr int kPerThread = 200;
  auto produce = [&](int producer) {
    for (int i = 0; i < kPerThread; ++i)
      dispatch::dispatch_on_main([&, producer, i] {
        if (std::this_thread::get_id() != qt_thread || !dispatch::main_queue()->is_current())
          off_thread = true;
        seen[producer].push_back(i);
        ++ran;
      });
  };
  std::vector<std::thread> producers;
  for (int t = 1; t <= 3; ++t) producers.emplace_back(produce, t);
  produce(0);
  for (auto& p : producers) p.join();

  ASSERT_TRUE(wait_until([&] { return ran == 4 * kPerThread; }));
  EXPECT_FALSE(off_thread);
  for (auto& [producer, order] : seen) {
    ASSERT_EQ(order.size(), size_t(kPerThread)) << producer;
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(order[size_t(i)], i) << producer;
  }
}

TEST(QtMainLoop, DelayedBlocksWaitTheirDelayAlsoWhenPostedFromAnotherThread) {
  using Clock = std::chrono::steady_clock;
  std::atomic<int> done{0};
  Clock::time_point here_posted, here_ran, there_posted, there_ran;
  here_posted = Clock::now();
  main_loop().post_after(60ms, [&] {
    here_ran = Clock::now();
    ++done;
  });
  std::thread([&] {
    there_posted = Clock::now();
    dispatch::main_queue()->after(40ms, [&] {
      there_ran = Clock::now();
      ++done;
    });
  }).join();
  ASSERT_TRUE(wait_until([&] { return done == 2; }));
  EXPECT_GE(here_ran - here_posted, 60ms);
  EXPECT_GE(there_ran - there_posted, 40ms);
}

TEST(QtMainLoop, RepeatingTimerKeepsTickingWithoutAHolderUntilItsBlockInvalidatesIt) {
  std::atomic<int> ticks{0};
  std::weak_ptr<dispatch::Timer> weak;
  {
    auto timer = dispatch::schedule_timer(5ms, true, [&] {
      if (++ticks == 3) weak.lock()->invalidate();
    });
    weak = timer;
  }  // the loop keeps a scheduled timer
  ASSERT_TRUE(wait_until([&] { return ticks == 3; }));
  // Long enough for several more intervals; the invalidated timer stays quiet and is let go.
  ASSERT_TRUE(wait_until([&] { return weak.expired(); }));
  testing::run_loop_for(40ms);
  EXPECT_EQ(ticks, 3);
}

TEST(QtMainLoop, OneShotTimerRunsOnceAndFireRunsItAtOnce) {
  int ticks = 0;
  auto once = dispatch::schedule_timer(5ms, false, [&] { ++ticks; });
  ASSERT_TRUE(wait_until([&] { return !once->is_valid(); }));
  testing::run_loop_for(30ms);
  EXPECT_EQ(ticks, 1);

  int fired = 0;
  auto later = dispatch::schedule_timer(1h, false, [&] { ++fired; });
  later->fire();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(later->is_valid());
}

TEST(QtMainLoop, TimerInvalidatedFromAnotherThreadStopsTicking) {
  std::atomic<int> ticks{0};
  auto timer = dispatch::schedule_timer(2ms, true, [&] { ++ticks; });
  ASSERT_TRUE(wait_until([&] { return ticks >= 2; }));
  std::thread([timer] { timer->invalidate(); }).join();
  testing::run_loop_for(10ms);  // a tick already queued may still arrive
  int after = ticks;
  testing::run_loop_for(40ms);
  EXPECT_EQ(ticks, after);
}

TEST(QtMainLoop, StopBeforeRunEndsTheNextRunAtOnce) {
  bool ran = false;
  main_loop().post([&] { ran = true; });
  main_loop().stop();
  auto started = std::chrono::steady_clock::now();
  main_loop().run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace pavonar::ui
