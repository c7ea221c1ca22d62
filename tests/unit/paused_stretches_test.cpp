// Which samples of a source a paused recording keeps: worked examples at 1000 frames a second,
// so sample indices read as milliseconds (or two a millisecond, in stereo).
#include "recording/paused_stretches.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talko {
namespace {

using Range = PausedStretches::Range;

TEST(PausedStretches, KeepsWhatLiesOutsideEveryPause) {
  PausedStretches p;
  ASSERT_TRUE(p.pause(1.0));
  ASSERT_TRUE(p.resume(1.5));
  ASSERT_TRUE(p.pause(3.0));
  ASSERT_TRUE(p.resume(3.25));
  struct Case {
    const char* what;
    std::uint64_t first;
    std::size_t count;
    unsigned channels;
    std::vector<Range> kept;
  };
  const Case cases[] = {
      {"before any pause", 0, 1000, 1, {{0, 1000}}},
      {"across the first pause's start", 900, 200, 1, {{900, 1000}}},
      {"inside a pause", 1100, 300, 1, {}},
      {"across a whole pause", 800, 1000, 1, {{800, 1000}, {1500, 1800}}},
      {"across both", 0, 4000, 1, {{0, 1000}, {1500, 3000}, {3250, 4000}}},
      {"from a pause's end", 1500, 10, 1, {{1500, 1510}}},
      {"stereo: edges on frames", 1800, 1400, 2, {{1800, 2000}, {3000, 3200}}},
      {"empty", 1200, 0, 1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(p.kept(c.first, c.count, 1000, c.channels), c.kept) << c.what;
}

TEST(PausedStretches, AnOpenPauseCoversEverythingAfterItAndCountsUpToNow) {
  PausedStretches p;
  EXPECT_FALSE(p.resume(0.5)) << "not paused";
  ASSERT_TRUE(p.pause(2.0));
  EXPECT_TRUE(p.paused());
  EXPECT_FALSE(p.pause(2.5)) << "already paused";
  EXPECT_EQ(p.kept(1500, 5000, 1000, 1), (std::vector<Range>{{1500, 2000}}));
  EXPECT_DOUBLE_EQ(p.paused_seconds(2.75), 0.75);
  ASSERT_TRUE(p.resume(3.0));
  EXPECT_FALSE(p.paused());
  EXPECT_DOUBLE_EQ(p.paused_seconds(10.0), 1.0);
  // A resume never ends a pause before it began, nor a pause start inside the last one.
  ASSERT_TRUE(p.pause(2.5));
  ASSERT_TRUE(p.resume(1.0));
  EXPECT_DOUBLE_EQ(p.paused_seconds(10.0), 1.0);
}

}  // namespace
}  // namespace talko
