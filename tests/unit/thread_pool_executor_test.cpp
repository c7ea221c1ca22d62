/*
 * Exercises a thread pool through post and its destructor: results come back through promises and
 * atomics, and a value checked after the pool's scope closes shows whether destruction waited for
 * the tasks. Waits on a future have a ten-second limit, so a missing result fails the check.
 */
#include "lib/thread_pool_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace talko {
namespace {

TEST(ThreadPoolExecutor, ATaskThatThrowsDoesNotStopThePool) {
  ThreadPoolExecutor pool(2);
  EXPECT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
  // An int is not a std::exception, so a handler for that type alone would let this one escape.
  EXPECT_TRUE(pool.post([] { throw 42; }));
  std::promise<int> after;
  EXPECT_TRUE(pool.post([&after] { after.set_value(7); }));
  auto f = after.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

TEST(ThreadPoolExecutor, RunsTasksConcurrentlyAndWaitsForRunningOnesAtDestruction) {
  std::atomic<int> done{0};
  {
    ThreadPoolExecutor pool(4);
    std::promise<void> both_started;
    std::atomic<int> started{0};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pool.post([&] {
        // Two tasks must be able to wait on each other: the pool runs them side by side.
        if (++started == 2) both_started.set_value();
        while (started < 2) std::this_thread::yield();
        ++done;
      }));
    }
    ASSERT_EQ(both_started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // The promise is set before either task has to have counted itself, so 2 here depends on the
  // destructor's wait.
  EXPECT_EQ(done, 2);
}

TEST(ThreadPoolExecutor, ATaskPostedWhileEveryWorkerWaitsRunsAtOnceAndIsWaitedFor) {
  // Four logins held by a silent server must not keep a fifth from starting.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  std::promise<void> fifth_started;
  std::atomic<bool> fifth_ended{false};
  {
    ThreadPoolExecutor pool(4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(pool.post([&held, released] {
        ++held;
        released.wait();
      }));
    }
    while (held < 4) std::this_thread::yield();
    // All four workers are blocked by now, so this task can start only on a further thread.
    EXPECT_TRUE(pool.post([&fifth_started, &fifth_ended, released] {
      fifth_started.set_value();
      released.wait();
      // Keeps the task running past the release, so that a destructor that did not wait would
      // leave fifth_ended false.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fifth_ended = true;
    }));
    EXPECT_EQ(fifth_started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
  }
  EXPECT_TRUE(fifth_ended) << "the pool went before the task on a thread of its own ended";
}

}  // namespace
}  // namespace talko
