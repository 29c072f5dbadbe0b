/*
 * Exercises the threading helpers with real threads: locks that queue their waiters, a value
 * reachable only through its lock, tasks whose exceptions go to a failure sink, and tasks that can
 * be cancelled in mid-sleep. Short sleeps bring the threads into the wanted order, while the upper
 * time limits are wide so that a slow machine does not fail them.
 */
#include "shell/core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "shell/core/fair_mutex.hpp"

using namespace quillbox::shell;
using namespace std::chrono_literals;

namespace {

TEST(FairMutex, WaitersAreServedInArrivalOrder) {
  FairMutex m;
  std::mutex order_m;
  std::vector<int> order;
  // Held until all five threads have been started, so that they queue up instead of passing
  // straight through.
  m.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard<FairMutex> l(m);
      std::lock_guard g(order_m);
      order.push_back(i);
    });
    // Give each waiter time to queue before the next one arrives.
    std::this_thread::sleep_for(60ms);
  }
  m.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(FairMutex, TryLockFailsWhileHeldOrAwaited) {
  FairMutex m;
  EXPECT_TRUE(m.try_lock());
  // Asked by the thread that already holds the lock. With std::mutex this would be undefined
  // behaviour; here the answer must be false.
  EXPECT_FALSE(m.try_lock());
  std::thread waiter([&] {
    m.lock();
    m.unlock();
  });
  std::this_thread::sleep_for(30ms);
  m.unlock();
  waiter.join();
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(Guarded, GivesOneHolderAtATime) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // The lock lives until the end of the loop body and so covers both the read and the write.
        // Without that, increments would be lost and the total would fall short of 8 * 2000 =
        // 16000.
        auto l = counter.lock();
        int v = *l;
        *l = v + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*counter.lock(), 16000);
}

// Guards the list below, since a failure may be reported from a thread other than the test's.
std::mutex g_failures_m;
std::vector<std::string> g_failures;
void record_failure(const std::string& what, const std::string& why) {
  std::lock_guard l(g_failures_m);
  g_failures.push_back(what + ": " + why);
}

TEST(Runtime, AThrowingTaskIsCaughtAndReportedWithoutEndingTheProcess) {
  set_task_failure_sink(&record_failure);
  EXPECT_FALSE(run_guarded("sync", [] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(run_guarded("fine", [] {}));

  std::mutex m;
  std::condition_variable cv;
  bool after = false;
  // An int is not a std::exception and has no what(), so it must arrive as "unknown exception".
  spawn("background", [] { throw 42; });
  spawn("second", [&] {
    std::lock_guard l(m);
    after = true;
    cv.notify_all();
  });
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return after; }));
  }
  // The second task having run does not prove that the first one's failure is recorded yet, so
  // this polls for up to about a second.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard l(g_failures_m);
      if (g_failures.size() >= 2) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  // Taken out before the checks, so that later failures no longer reach this list.
  set_task_failure_sink(nullptr);
  std::lock_guard l(g_failures_m);
  ASSERT_EQ(g_failures.size(), 2u);
  EXPECT_EQ(g_failures[0], "sync: boom");
  EXPECT_EQ(g_failures[1], "background: unknown exception");
}

TEST(Runtime, CancellingATaskStopsItsSleepAndWaitsForItsEnd) {
  std::atomic<bool> ended{false};
  // Starts as true, so that false can only come from a sleep_for that was cut short.
  std::atomic<bool> slept_fully{true};
  CancellableTask task("sleeper", [&](std::stop_token token) {
    slept_fully = sleep_for(30s, token);
    std::this_thread::sleep_for(20ms);  // still busy when cancel starts waiting
    ended = true;
  });
  EXPECT_TRUE(task.running());
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  task.cancel();
  EXPECT_TRUE(ended.load()) << "cancel returned before the task ended";
  EXPECT_FALSE(slept_fully.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(task.running());
}

TEST(Runtime, ReplacingATaskCancelsTheOldOne) {
  std::atomic<int> ended{0};
  auto looping = [&](std::stop_token token) {
    while (sleep_for(5ms, token)) {
    }
    ++ended;
  };
  CancellableTask task("first", looping);
  // The assignment must stop the old task and wait for it, otherwise the count could still be 0 on
  // the next line.
  task = CancellableTask("second", looping);
  EXPECT_EQ(ended.load(), 1);
  task.cancel();
  EXPECT_EQ(ended.load(), 2);
}

TEST(Runtime, SleepWithoutTokenSleepsTheWholeTime) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleep_for(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
