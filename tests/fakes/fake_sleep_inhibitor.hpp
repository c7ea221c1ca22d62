/*
 * Appends each value passed to set_needed, repeats included, to a list guarded by a mutex.
 */
#pragma once

#include <mutex>
#include <vector>

#include "lib/sleep_inhibitor.hpp"

namespace talko::testing {

// Remembers every wish, in order.
class RecordingSleepInhibitor final : public SleepInhibitor {
 public:
  void set_needed(bool needed) noexcept override {
    std::lock_guard lock(mutex_);
    wishes_.push_back(needed);
  }
  // Returns a copy, so later wishes don't change it.
  std::vector<bool> wishes() {
    std::lock_guard lock(mutex_);
    return wishes_;
  }

 private:
  std::mutex mutex_;
  std::vector<bool> wishes_;
};

}  // namespace talko::testing
