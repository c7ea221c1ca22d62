#pragma once

#include <chrono>
#include <limits>
#include <optional>

namespace talko {

// How long a meeting may go before the app steps in. Each program fixes these when it is built
// (build_meeting_limits); nothing reads them at run time. The default, a limit never reached,
// is for front ends and tests that do not watch.
struct MeetingLimits {
  static constexpr std::chrono::seconds kNever{std::numeric_limits<int>::max()};
  std::chrono::seconds quiet_prompt = kNever;  // this much quiet asks whether the meeting ended
  std::chrono::seconds quiet_stop = kNever;    // this much more stops it
  std::chrono::seconds length_warning = kNever;
  std::chrono::seconds max_length = kNever;  // stopped and sent here, before the file cannot hold more
};

// The limits this program was built with (defined by each program from its build settings).
MeetingLimits build_meeting_limits();

// Why the app stops a meeting on its own.
enum class AutoStop { kQuiet, kMaxLength };

// What a recording calls for at one moment.
struct MeetingVerdict {
  bool quiet_prompt = false;    // ask the user whether the meeting is over
  bool length_warning = false;  // warn that the meeting nears its longest
  std::optional<AutoStop> stop = std::nullopt;
  friend bool operator==(const MeetingVerdict&, const MeetingVerdict&) = default;
};

// Decides from a recording's clock and its quiet whether to ask, warn or stop. Both come in
// recorded seconds (paused time left out), so a pause neither counts as quiet nor as length.
// Its only state is when the user last said to keep recording; the caller keeps it beside the
// recording and serialises calls.
class MeetingWatch {
 public:
  MeetingWatch() = default;
  explicit MeetingWatch(MeetingLimits limits) noexcept : limits_(limits) {}

  // `seconds`: recorded so far; `quiet_seconds`: recorded since either source was last heard.
  MeetingVerdict look(double seconds, double quiet_seconds) const noexcept;

  // The user keeps recording at `seconds`: the quiet counts from there, and the question goes.
  void keep(double seconds) noexcept { kept_at_ = seconds; }

 private:
  MeetingLimits limits_;
  double kept_at_ = -std::numeric_limits<double>::infinity();
};

}  // namespace talko
