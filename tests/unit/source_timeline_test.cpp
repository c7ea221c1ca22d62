// A source's timeline against a hand-moved clock: gaps after a break become silence of their
// length, jitter changes nothing, and a device clock that runs fast or slow stays within 20 ms of
// the monotonic clock over two hours.
#include "recording/source_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talko {
namespace {

using namespace std::chrono_literals;
using Placement = SourceTimeline::Placement;
using time_point = SourceTimeline::time_point;

const time_point kStart{std::chrono::hours(5)};

// At 1000 Hz a frame is a millisecond, so the worked examples read as times.
struct Step {
  enum Kind { kBlock, kBreak } kind = kBlock;
  std::size_t frames = 0;
  std::chrono::milliseconds at{0};  // arrival, after the recording's start
  Placement expected{};
};

Step block(std::size_t frames, std::chrono::milliseconds at, Placement expected = {}) {
  return {Step::kBlock, frames, at, expected};
}
Step brk() { return {Step::kBreak}; }

struct Example {
  const char* name;
  std::vector<Step> steps;
  std::chrono::milliseconds end;
  std::size_t end_padding;
};

TEST(SourceTimeline, WorkedExamples) {
  const Example examples[] = {
      {"blocks on time pass unchanged", {block(10, 10ms), block(10, 20ms), block(10, 30ms)}, 30ms, 0},
      {"a late start is silence up to the first block",
       {block(10, 250ms, {240, 0}), block(10, 260ms)},
       260ms,
       0},
      {"a break is silence of its length",
       {block(10, 10ms), block(10, 20ms), brk(), block(10, 520ms, {490, 0}), block(10, 530ms)},
       530ms,
       0},
      {"a break the source made up for adds nothing", {block(10, 10ms), brk(), block(30, 30ms)}, 30ms, 0},
      {"late blocks that catch up add nothing",
       {block(10, 10ms), block(10, 70ms), block(10, 71ms), block(10, 72ms), block(10, 73ms), block(10, 74ms),
        block(10, 75ms)},
       70ms,
       0},
      {"a source that ended early is padded at the stop", {block(10, 10ms), block(10, 20ms)}, 1020ms, 1000},
      {"a source ahead at the stop gets nothing", {block(100, 10ms)}, 50ms, 0},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    SourceTimeline timeline(1000, kStart);
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < e.steps.size(); ++i) {
      const Step& s = e.steps[i];
      if (s.kind == Step::kBreak) {
        timeline.mark_break();
        continue;
      }
      const Placement got = timeline.place(s.frames, kStart + s.at);
      EXPECT_EQ(got.silence_before, s.expected.silence_before) << "step " << i;
      EXPECT_EQ(got.drop_front, s.expected.drop_front) << "step " << i;
      stored += got.silence_before + s.frames - got.drop_front;
    }
    EXPECT_EQ(timeline.pad_to(kStart + e.end), e.end_padding);
    EXPECT_EQ(timeline.frames_placed(), stored + e.end_padding);
  }
}

// Blocks of 10 frames every 10 ms from `from` to `to` (inclusive) at 1000 Hz; answers what the
// timeline did in total.
Placement steady(SourceTimeline& timeline, std::chrono::milliseconds from, std::chrono::milliseconds to) {
  Placement total;
  for (auto t = from; t <= to; t += 10ms) {
    const Placement p = timeline.place(10, kStart + t);
    total.silence_before += p.silence_before;
    total.drop_front += p.drop_front;
  }
  return total;
}

TEST(SourceTimeline, UnannouncedGapIsFilledOnceItLastsAWholeWindow) {
  SourceTimeline timeline(1000, kStart);
  EXPECT_EQ(steady(timeline, 10ms, 500ms), Placement{});
  // 500 ms lost without a break (a stalled server): the lag only counts once a whole drift
  // window has seen it, so a late delivery that catches up is never mistaken for a gap.
  EXPECT_EQ(steady(timeline, 1010ms, 2000ms), Placement{});
  EXPECT_EQ(steady(timeline, 2010ms, 4010ms), (Placement{500, 0}));
  EXPECT_EQ(timeline.pad_to(kStart + 4010ms), 0u);
}

TEST(SourceTimeline, LastingLeadIsDroppedFromTheFollowingBlocks) {
  SourceTimeline timeline(1000, kStart);
  EXPECT_EQ(timeline.place(100, kStart + 10ms), Placement{});  // 90 ms ahead from the start
  EXPECT_EQ(steady(timeline, 20ms, 2000ms), Placement{});
  EXPECT_EQ(timeline.place(10, kStart + 2010ms), (Placement{0, 10}));
  EXPECT_EQ(steady(timeline, 2020ms, 2200ms), (Placement{0, 80}));
  EXPECT_EQ(timeline.frames_placed(), 2200u);
}

// A device whose clock runs `ppm` fast or slow delivers 20 ms blocks of its own time at 48 kHz
// for two simulated hours; each delivery is late by a random 0 to 30 ms, now and then by 300 ms
// (a busy machine), and late blocks then arrive together. After every block the frames stored
// must match the time at which the block's sound ended within 20 ms.
struct DriftRun {
  double worst_ms = 0;
  std::uint64_t silence = 0;
  std::uint64_t dropped = 0;
};

DriftRun run_drifting_source(double ppm) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kBlock = 960;
  const double device_rate = kRate * (1.0 + ppm * 1e-6);
  SourceTimeline timeline(kRate, kStart);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter_us(0, 30'000);
  std::uniform_int_distribution<int> stall(0, 999);
  DriftRun out;
  std::uint64_t delivered = 0;
  time_point last_arrival = kStart;
  const std::uint64_t blocks = static_cast<std::uint64_t>(2 * 3600 * device_rate / kBlock);
  for (std::uint64_t i = 0; i < blocks; ++i) {
    delivered += kBlock;
    const auto heard = std::chrono::nanoseconds(static_cast<std::int64_t>(delivered / device_rate * 1e9));
    // The first block on time: a late one would be a late start, and rightly filled.
    auto arrival = kStart + heard + (i == 0 ? 0us : std::chrono::microseconds(jitter_us(random)));
    if (i > 0 && stall(random) == 0) arrival += 300ms;
    arrival = std::max(arrival, last_arrival);  // deliveries keep their order
    last_arrival = arrival;
    const Placement p = timeline.place(kBlock, arrival);
    out.silence += p.silence_before;
    out.dropped += p.drop_front;
    const double stored_ms = static_cast<double>(timeline.frames_placed()) * 1000.0 / kRate;
    const double heard_ms = std::chrono::duration<double, std::milli>(heard).count();
    out.worst_ms = std::max(out.worst_ms, std::abs(stored_ms - heard_ms));
  }
  return out;
}

TEST(SourceTimeline, DriftingDeviceClockStaysWithin20msOverTwoHours) {
  for (const double ppm : {200.0, -200.0, 1000.0, -1000.0}) {
    SCOPED_TRACE(ppm);
    const DriftRun run = run_drifting_source(ppm);
    EXPECT_LE(run.worst_ms, 20.0);
    // The corrections add up to the drift itself (1.44 s over two hours at 200 ppm), not more.
    const double corrected_s = static_cast<double>(ppm > 0 ? run.dropped : run.silence) / 48000.0;
    EXPECT_NEAR(corrected_s, std::abs(ppm) * 1e-6 * 7200, 0.05);
    EXPECT_EQ(ppm > 0 ? run.silence : run.dropped, 0u);
  }
}

TEST(SourceTimeline, OnTimeDeviceWithJitterIsNeverCorrected) {
  const DriftRun run = run_drifting_source(0.0);
  EXPECT_EQ(run.silence, 0u);
  EXPECT_EQ(run.dropped, 0u);
  EXPECT_LE(run.worst_ms, 20.0);
}

}  // namespace
}  // namespace talko
