#include "lib/thread_per_task_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace talko {
namespace {

// What a task owns, to see when the task is destroyed.
struct Owned {
  explicit Owned(int& destroyed) : destroyed_(destroyed) {}
  ~Owned() { ++destroyed_; }
  int& destroyed_;
};

// A system that gives no thread: the task is never run, on no thread (the caller's is the
// window's), and what it owns is let go at once.
TEST(ThreadPerTaskExecutor, ARefusedThreadDropsTheTaskUnrunAndSaysSo) {
  int destroyed = 0;
  bool ran = false;
  {
    ThreadPerTaskExecutor executor([](Task) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    auto owned = std::make_unique<Owned>(destroyed);
    EXPECT_FALSE(executor.post([&ran, owned = std::move(owned)] { ran = true; }));
    EXPECT_EQ(destroyed, 1);
  }  // the destructor does not wait for the refused task
  EXPECT_FALSE(ran);
}

TEST(ThreadPerTaskExecutor, EachTaskRunsOnAThreadOfItsOwnAndIsWaitedFor) {
  const auto caller = std::this_thread::get_id();
  std::promise<std::thread::id> ran_on;
  std::atomic<bool> finished{false};
  {
    ThreadPerTaskExecutor executor;
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(executor.post([&ran_on, &finished, released] {
      ran_on.set_value(std::this_thread::get_id());
      released.wait();
      finished = true;
    }));
    EXPECT_TRUE(executor.post([] { throw std::runtime_error("contained"); }));
    EXPECT_NE(ran_on.get_future().get(), caller);
    release.set_value();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace talko
