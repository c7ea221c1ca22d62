#pragma once

namespace talko {

// Keeps the computer from sleeping while a meeting is being recorded or sent: a laptop that
// sleeps cuts the recording, or the upload, of the meeting in hand.
//
// set_needed() is called on whichever thread begins or ends that work, with a lock of the state
// held: it only records the wish and returns at once; the platform acts on it later, on its own
// thread. Where the system offers no way to hold sleep off, nothing happens and nothing fails.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  virtual void set_needed(bool needed) noexcept = 0;
};

}  // namespace talko
