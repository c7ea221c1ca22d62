#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>

#include "lib/time_left.hpp"
#include "recording/monotonic_clock.hpp"

namespace talko {

struct UploadFigures {
  std::uint64_t sent = 0;                     // bytes of the request body the service has received so far
  std::uint64_t total = 0;                    // the request body's length
  std::optional<std::uint64_t> seconds_left;  // once the rate is known (TimeLeft)
};

// The uploads in flight and how far each has gone, for the page's progress bar. Each upload puts
// itself on the board for its length and hands its report() to its request as the request's own
// progress callback. Thread-safe; the lock is a leaf.
class UploadsInFlight {
  struct Entry;

 public:
  // The clock the time left is measured on; it must outlive the board.
  explicit UploadsInFlight(const MonotonicClock& clock = steady_monotonic_clock()) : clock_(clock) {}

  // One upload on the board, from construction until destruction.
  class Upload {
   public:
    explicit Upload(UploadsInFlight& uploads);
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    ~Upload();

    // How far the body has gone: called by the transport, often, on a thread of its own, one
    // call at a time. Never blocks, takes no lock.
    void report(std::uint64_t sent, std::uint64_t total) noexcept;

    // What the upload's request carries as its cancel token: stopped by cancel() or by
    // UploadsInFlight::cancel_newest().
    std::stop_token cancel_token() const noexcept;
    void cancel() noexcept;

   private:
    UploadsInFlight& uploads_;
    Entry* entry_;
  };

  // The figures of the upload begun last, once its transport has reported on it; none when
  // nothing is being sent or the bytes have not started moving yet.
  std::optional<UploadFigures> newest() const;

  // Stops the upload begun last (the one newest() shows); false when none is in flight.
  bool cancel_newest();

 private:
  struct Entry {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> total{0};         // 0 until the first report
    std::atomic<std::int64_t> seconds_left{-1};  // -1: not known
    TimeLeft time_left;                          // the reporting thread's own
    std::stop_source cancel;
  };

  const MonotonicClock& clock_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // under mutex_, oldest first; an entry's address never changes
};

}  // namespace talko
