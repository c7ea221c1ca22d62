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
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace talko
