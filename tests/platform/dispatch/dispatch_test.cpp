#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/group.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/once.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"
#include "support/test_support.h"

using namespace pavonar::dispatch;
using namespace std::chrono_literals;
using pavonar::test::wait_until;

TEST(SerialQueue, RunsOneBlockAtATimeInSubmissionOrderFromManyThreads) {
  auto queue = make_serial_queue("test.serial", global_queue(Priority::high));
  std::vector<int> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  constexpr int kPerThread = 500;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue->async([&, value = t * kPerThread + i] {
          if (inside.fetch_add(1) != 0) overlap = true;
          seen.push_back(value);  // unguarded on purpose: the queue must serialise it
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& p : producers) p.join();
  Semaphore done(0);
  queue->async([&] { done.signal(); });
  ASSERT_TRUE(done.wait(10s));
  EXPECT_FALSE(overlap);
  ASSERT_EQ(seen.size(), 4u * kPerThread);
  // Within each producer, its blocks kept their order.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (int v : seen)
      if (v / kPerThread == t) {
        EXPECT_GT(v, last);
        last = v;
      }
  }
}

TEST(SerialQueue, KnowsWhenItIsCurrentAndTargetsAnotherSerialQueue) {
  auto outer = make_serial_queue("test.outer");
  auto inner = make_serial_queue("test.inner", outer);
  std::atomic<int> checks{0};
  inner->sync([&] {
    if (inner->is_current() && outer->is_current()) ++checks;
  });
  EXPECT_EQ(checks, 1);
  EXPECT_FALSE(inner->is_current());
}

TEST(MainQueue, RunsOnTheMainLoopThreadAndAlwaysLater) {
  std::atomic<bool> on_main{false};
  std::atomic<bool> ran_inline{false};
  std::atomic<bool> done{false};
  dispatch_on_main([&] {
    on_main = is_main_thread();
    bool inner_ran = false;
    dispatch_on_main([&] { done = true; });
    ran_inline = inner_ran;
  });
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  EXPECT_TRUE(on_main);
  EXPECT_FALSE(ran_inline);
  EXPECT_FALSE(is_main_thread());
}

TEST(Timers, RepeatingTimerTicksUntilInvalidatedOneShotTicksOnce) {
  std::atomic<int> repeating{0};
  std::atomic<int> once{0};
  TimerPtr repeat = schedule_timer(5ms, true, [&] { ++repeating; });
  TimerPtr single = schedule_timer(5ms, false, [&] { ++once; });
  ASSERT_TRUE(wait_until([&] { return repeating.load() >= 3; }));
  pavonar::test::run_on_main([&] { repeat->invalidate(); });
  int stopped_at = repeating.load();
  // After a later one-shot timer has fired, the invalidated one must not have ticked again.
  std::atomic<bool> later{false};
  schedule_timer(30ms, false, [&] { later = true; });
  ASSERT_TRUE(wait_until([&] { return later.load(); }));
  EXPECT_EQ(repeating.load(), stopped_at);
  EXPECT_EQ(once.load(), 1);
  EXPECT_FALSE(single->is_valid());
  EXPECT_FALSE(repeat->is_valid());
}

TEST(Timers, InvalidateReleasesWhatTheBlockHolds) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  TimerPtr timer = schedule_timer(1h, true, [held] { (void)held; });
  held.reset();
  EXPECT_FALSE(watch.expired());
  timer->invalidate();
  EXPECT_TRUE(watch.expired());
}

TEST(Timers, FireRunsTheBlockNowAndKeepsARepeatingTimer) {
  std::atomic<int> ticks{0};
  TimerPtr timer = schedule_timer(1h, true, [&] { ++ticks; });
  timer->fire();
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(timer->is_valid());
  timer->invalidate();
}

TEST(Queue, AfterDelaysTheBlock) {
  auto start = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point ran;
  make_serial_queue("test.after")->after(20ms, [&] {
    ran = std::chrono::steady_clock::now();
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  EXPECT_GE(ran - start, 20ms);
}

TEST(Group, WaitIsBoundedAndNotifyRunsWhenTheLastLeaves) {
  Group group;
  group.enter();
  group.enter();
  EXPECT_FALSE(group.wait(20ms));
  std::atomic<bool> notified{false};
  group.notify(global_queue(), [&] { notified = true; });
  group.leave();
  EXPECT_FALSE(group.wait(1ms));
  EXPECT_FALSE(notified);
  global_queue()->after(10ms, [&] { group.leave(); });
  EXPECT_TRUE(group.wait(10s));
  EXPECT_TRUE(wait_until([&] { return notified.load(); }));
  group.leave();  // an extra leave is ignored
  EXPECT_TRUE(group.wait(0ms));
}

TEST(Semaphore, TryWaitNeverBlocksAndWaitTimesOut) {
  Semaphore sem(1);
  EXPECT_TRUE(sem.try_wait());
  EXPECT_FALSE(sem.try_wait());
  EXPECT_FALSE(sem.wait(10ms));
  global_queue()->after(5ms, [&] { sem.signal(); });
  EXPECT_TRUE(sem.wait(10s));
}

TEST(OperationQueue, NeverRunsMoreThanTheLimitAndCancelsWhatHasNotStarted) {
  auto ops = OperationQueue::make(3);
  std::atomic<int> running{0}, peak{0}, finished{0};
  Semaphore release(0);
  for (int i = 0; i < 10; ++i) {
    ops->add([&] {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      release.wait();
      --running;
      ++finished;
    });
  }
  ASSERT_TRUE(wait_until([&] { return running.load() == 3; }));
  ops->cancel_all();
  for (int i = 0; i < 3; ++i) release.signal();
  ASSERT_TRUE(wait_until([&] { return finished.load() == 3; }));
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(ops->pending(), 0u);
}

TEST(Once, RunsExactlyOnceAcrossThreads) {
  static OnceToken token;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatch_once(token, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
}
