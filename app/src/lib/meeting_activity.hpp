#pragma once

#include <mutex>

namespace talko {

class SleepInhibitor;

// Counts the meetings in hand: being recorded, being finished after the stop, or being sent.
// While any is, quitting must ask first and the computer must not sleep.
//
// Thread-safe. Its lock is a leaf: it may be taken under any lock of AppState, and nothing else
// is taken under it but the inhibitor's own.
class MeetingActivity {
 public:
  // One meeting in hand for as long as it lives. Move-only; an empty Hold counts nothing.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class MeetingActivity;
    explicit Hold(MeetingActivity* owner) noexcept : owner_(owner) {}
    MeetingActivity* owner_ = nullptr;
  };

  Hold hold() noexcept;
  bool busy() const noexcept;

  // Told when the first meeting comes into hand and when the last one leaves (and at once, of
  // the present state). Set before any command runs; it must outlive this object's holds.
  void set_inhibitor(SleepInhibitor* inhibitor) noexcept;

 private:
  void release() noexcept;

  mutable std::mutex mutex_;
  int held_ = 0;                         // under mutex_
  SleepInhibitor* inhibitor_ = nullptr;  // under mutex_
};

}  // namespace talko
