#pragma once

#include <chrono>
#include <thread>

namespace talko::testing {

// Polls pred until it holds or `limit` has passed, and answers its last value: for what another
// thread does. A test asserts the answer, so a condition that never comes fails there, with the
// test's own message, rather than hanging the suite.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace talko::testing
