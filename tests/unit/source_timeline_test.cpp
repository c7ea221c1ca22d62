// A source's timeline against hand-made capture times: blocks land where they were captured
// however late or lumped they arrive, only time with nothing captured becomes silence, timing
// jitter changes nothing, and a device clock that runs fast or slow stays within 20 ms of the
// monotonic clock over two hours.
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
  std::chrono::milliseconds captured{0};  // of the block's first frame, after the recording's start
  Placement expected{};
};

Step block(std::size_t frames, std::chrono::milliseconds captured, Placement expected = {}) {
  return {Step::kBlock, frames, captured, expected};
}
Step brk() { return {Step::kBreak}; }

struct Example {
  const char* name;
  std::vector<Step> steps;
  std::chrono::milliseconds end;
  std::size_t end_padding;
};

// When a block is delivered plays no part: only its capture time does.
TEST(SourceTimeline, WorkedExamples) {
  const Example examples[] = {
      {"blocks that follow their capture times pass unchanged",
       {block(10, 0ms), block(10, 10ms), block(10, 20ms)},
       30ms,
       0},
      {"a source that starts capturing late is silence up to its first block",
       {block(10, 240ms, {240, 0}), block(10, 250ms)},
       260ms,
       0},
      {"a late first block (the server held it) lands where it was captured",
       {block(40, 0ms), block(10, 40ms)},
       50ms,
       0},
      {"a lump after a stall covers its own time and adds nothing",
       {block(10, 0ms), block(10, 10ms), block(1500, 20ms), block(10, 1520ms)},
       1530ms,
       0},
      {"a break is silence of the time nothing was captured",
       {block(10, 0ms), block(10, 10ms), brk(), block(10, 510ms, {490, 0}), block(10, 520ms)},
       530ms,
       0},
      {"after a break, what overlaps the stored part is left out",
       {block(30, 0ms), brk(), block(30, 20ms, {0, 10})},
       50ms,
       0},
      {"what was captured before the recording's start is left out",
       {block(30, -5ms, {0, 5}), block(10, 25ms)},
       35ms,
       0},
      {"timing jitter of a few milliseconds changes nothing",
       {block(10, 0ms), block(10, 14ms), block(10, 17ms), block(10, 30ms), block(10, 36ms), block(10, 50ms)},
       60ms,
       0},
      {"a source that ended early is padded at the stop", {block(10, 0ms), block(10, 10ms)}, 1020ms, 1000},
      {"a source ahead at the stop gets nothing", {block(100, 0ms)}, 50ms, 0},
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
      const Placement got = timeline.place(s.frames, kStart + s.captured);
      EXPECT_EQ(got.silence_before, s.expected.silence_before) << "step " << i;
      EXPECT_EQ(got.drop_front, s.expected.drop_front) << "step " << i;
      stored += got.silence_before + s.frames - got.drop_front;
    }
    EXPECT_EQ(timeline.pad_to(kStart + e.end), e.end_padding);
    EXPECT_EQ(timeline.frames_placed(), stored + e.end_padding);
  }
}

// Blocks of 10 frames captured every 10 ms from `from` to `to` (inclusive) at 1000 Hz; answers
// what the timeline did in total.
Placement steady(SourceTimeline& timeline, std::chrono::milliseconds from, std::chrono::milliseconds to) {
  Placement total;
  for (auto t = from; t <= to; t += 10ms) {
    const Placement p = timeline.place(10, kStart + t);
    total.silence_before += p.silence_before;
    total.drop_front += p.drop_front;
  }
  return total;
}

// A step in a steady source's capture times that lasts: the server skipped audio without
// saying so (a PulseAudio monitor does when a playback starts on its sink: the sink rewinds and
// the monitor's stream loses what was rewound), or handed some twice. The source is moved to its
// capture times once every block for a tenth of a second has been beyond the tolerance on the
// same side, and only once. A timing glitch within the step (one block 300 ms further off)
// starts the tenth of a second again after it, and does not make the move larger.
TEST(SourceTimeline, StepInTheCaptureTimesIsTakenUpOnceItLastsATenthOfASecond) {
  struct Case {
    const char* name;
    std::chrono::milliseconds step;  // how much later than before each block was captured
  };
  for (const Case& c : {Case{"40 ms skipped", 40ms}, Case{"500 ms skipped", 500ms},
                        Case{"40 ms handed twice", -40ms}, Case{"15 ms skipped", 15ms}}) {
    SCOPED_TRACE(c.name);
    SourceTimeline timeline(1000, kStart);
    EXPECT_EQ(steady(timeline, 0ms, 990ms), Placement{});
    const auto step = static_cast<std::size_t>(std::abs(c.step.count()));
    const Placement expected = c.step > 0ms ? Placement{step, 0} : Placement{0, step};
    Placement moved = steady(timeline, 1000ms + c.step, 1040ms + c.step);
    const Placement glitch = timeline.place(10, kStart + 1050ms + c.step + (c.step > 0ms ? 300ms : -300ms));
    moved.silence_before += glitch.silence_before;
    moved.drop_front += glitch.drop_front;
    const Placement rest = steady(timeline, 1060ms + c.step, 1200ms + c.step);
    moved.silence_before += rest.silence_before;
    moved.drop_front += rest.drop_front;
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(steady(timeline, 1210ms + c.step, 6000ms + c.step), Placement{});
    EXPECT_EQ(timeline.frames_placed(), static_cast<std::uint64_t>((6010ms + c.step).count()));
  }
}

// After a rewind a PulseAudio monitor hands over small fragments whose capture times spread over
// 10 ms around the step (measured: 32-43 ms for a 40 ms step, most at 38-40). The source is moved
// by the typical lag, not the least: moved by 32 ms it would stay 8 ms early, inside the tolerance,
// for good, on top of whatever the other source is off.
TEST(SourceTimeline, StepOfSpreadFragmentsIsTakenUpByItsTypicalLag) {
  SourceTimeline timeline(1000, kStart);
  EXPECT_EQ(steady(timeline, 0ms, 990ms), Placement{});
  const int spread[] = {32, 40, 39, 38, 35, 40, 43, 40, 38, 39};
  std::size_t moved = 0;
  for (int i = 0; i < 30; ++i) {
    const auto captured = kStart + 1000ms + std::chrono::milliseconds(5 * i + spread[i % 10]);
    const Placement p = timeline.place(5, captured);
    EXPECT_EQ(p.drop_front, 0u);
    moved += p.silence_before;
  }
  EXPECT_GE(moved, 38u);
  EXPECT_LE(moved, 40u);
  EXPECT_EQ(steady(timeline, 1190ms, 5000ms), Placement{});
}

// After a 3 s stall of the server its backlog can reach the stream a fragment at a time, each
// looking just captured: the lag runs down from 3 s to nothing within a third of a second. That
// is no step (the sound covers its own time, fragment after fragment) and moves nothing.
TEST(SourceTimeline, BacklogCaughtUpFragmentByFragmentMovesNothing) {
  SourceTimeline timeline(1000, kStart);
  EXPECT_EQ(steady(timeline, 0ms, 6990ms), Placement{});
  Placement moved;
  std::chrono::milliseconds sound = 7000ms;  // where the next fragment's sound began
  for (auto arrives = 10000ms; sound + 10ms < arrives; arrives += 1ms, sound += 10ms) {
    const Placement p = timeline.place(10, kStart + arrives - 10ms);
    moved.silence_before += p.silence_before;
    moved.drop_front += p.drop_front;
  }
  EXPECT_EQ(moved, Placement{});
  EXPECT_EQ(steady(timeline, sound, sound + 5000ms), Placement{});
}

TEST(SourceTimeline, OneCaptureTimeOutOfLineChangesNothing) {
  SourceTimeline timeline(1000, kStart);
  EXPECT_EQ(steady(timeline, 0ms, 990ms), Placement{});
  EXPECT_EQ(timeline.place(10, kStart + 1300ms), Placement{});  // a glitch of the server's timing
  EXPECT_EQ(steady(timeline, 1010ms, 5000ms), Placement{});
  EXPECT_EQ(timeline.frames_placed(), 5010u);
}

TEST(SourceTimeline, LastingLeadIsDroppedFromTheFollowingBlocks) {
  SourceTimeline timeline(1000, kStart);
  EXPECT_EQ(steady(timeline, 0ms, 990ms), Placement{});
  // From a steady source (its settling window long past), 90 ms more than the time it covers:
  // every block after it is 90 ms ahead of its capture time.
  EXPECT_EQ(timeline.place(100, kStart + 1000ms), Placement{});
  EXPECT_EQ(steady(timeline, 1010ms, 1100ms), Placement{});
  EXPECT_EQ(timeline.place(10, kStart + 1110ms), (Placement{0, 10}));
  EXPECT_EQ(steady(timeline, 1120ms, 1300ms), (Placement{0, 80}));
  EXPECT_EQ(steady(timeline, 1310ms, 5000ms), Placement{});
  EXPECT_EQ(timeline.frames_placed(), 5010u);
}

// The block placed at a break is one capture time alone. A stream whose first block came early
// (it held more than its age: a monitor's first fragments) and whose later blocks all run 40 ms
// behind it is moved to where it settles within the short first window, and is left there; one
// whose first block was right is never moved.
TEST(SourceTimeline, SettlesWithinHalfASecondOfABreak) {
  for (const auto start : {0ms, 3000ms}) {
    SCOPED_TRACE(start.count());
    SourceTimeline timeline(1000, kStart);
    if (start > 0ms) {
      EXPECT_EQ(steady(timeline, 0ms, start - 10ms), Placement{});
      timeline.mark_break();
    }
    EXPECT_EQ(timeline.place(10, kStart + start), Placement{});
    EXPECT_EQ(steady(timeline, start + 50ms, start + 540ms), (Placement{40, 0}));
    EXPECT_EQ(steady(timeline, start + 550ms, start + 5000ms), Placement{});
  }
  SourceTimeline right(1000, kStart);
  EXPECT_EQ(steady(right, 0ms, 5000ms), Placement{});
}

// A device whose clock runs `ppm` fast or slow delivers 20 ms blocks of its own time at 48 kHz
// for two simulated hours. The server's capture time of each block is right within a random
// ±5 ms (its timing is interpolated between updates), now and then off by 300 ms for one block
// (a timing update that came late). After every block the frames stored must match the time
// at which the block's sound ended within 20 ms.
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
  std::uniform_int_distribution<int> jitter_us(-5'000, 5'000);
  std::uniform_int_distribution<int> glitch(0, 999);
  DriftRun out;
  std::uint64_t delivered = 0;
  const std::uint64_t blocks = static_cast<std::uint64_t>(2 * 3600 * device_rate / kBlock);
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const auto began = std::chrono::nanoseconds(static_cast<std::int64_t>(delivered / device_rate * 1e9));
    delivered += kBlock;
    const auto heard = std::chrono::nanoseconds(static_cast<std::int64_t>(delivered / device_rate * 1e9));
    // The first block on time: a late one would be a late start, and rightly filled.
    auto captured = kStart + began + (i == 0 ? 0us : std::chrono::microseconds(jitter_us(random)));
    if (i > 0 && glitch(random) == 0) captured += 300ms;
    const Placement p = timeline.place(kBlock, captured);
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
