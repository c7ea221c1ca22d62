// The upload's time left, from reports at known moments: a steady rate, one that changes, a
// stall, a body sent again, and the end.
#include "lib/time_left.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace talko {
namespace {

using namespace std::chrono_literals;

struct Report {
  std::chrono::milliseconds at;
  std::uint64_t sent;
  std::optional<std::uint64_t> left;  // what the report must answer
};

TEST(TimeLeft, FollowsTheRateOfTheLastSecondsAndNothingWithoutIt) {
  constexpr std::uint64_t kTotal = 1'000'000;
  struct Case {
    const char* what;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"100 kB/s: known after 2 s",
       {{0ms, 0, std::nullopt}, {1000ms, 100'000, std::nullopt}, {2000ms, 200'000, 8}, {3500ms, 350'000, 7}}},
      {"slower after a fast start: the last 5 s count",
       {{0ms, 0, std::nullopt},
        {1000ms, 100'000, std::nullopt},
        {2000ms, 200'000, 8},
        {3000ms, 300'000, 7},
        {4000ms, 310'000, 9},   // still 4 s of the fast start in the window
        {9000ms, 360'000, 64},  // the window: 310 000 → 360 000 over 5 s
        {10000ms, 370'000, 63}}},
      {"a stall: no estimate once nothing moved for the window",
       {{0ms, 0, std::nullopt},
        {2000ms, 200'000, 8},
        {4000ms, 200'000, 16},
        {9000ms, 200'000, std::nullopt}}},
      {"the body sent again from the start",
       {{0ms, 0, std::nullopt},
        {2000ms, 200'000, 8},
        {3000ms, 0, std::nullopt},
        {4000ms, 100'000, std::nullopt},
        {5000ms, 200'000, 8}}},
      {"all of it sent", {{0ms, 0, std::nullopt}, {500ms, kTotal, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimeLeft left;
    const TimeLeft::time_point origin{1h};
    for (const Report& r : c.reports) {
      EXPECT_EQ(left.update(r.sent, kTotal, origin + r.at), r.left) << "at " << r.at.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace talko
