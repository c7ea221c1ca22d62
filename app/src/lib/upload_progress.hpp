#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>

namespace talko {

struct UploadFigures {
  std::uint64_t sent = 0;   // bytes of the request body sent so far
  std::uint64_t total = 0;  // the request body's length
};

// The uploads in flight and how far each has gone, for the page's progress bar. Each upload puts
// itself on the board for its length and hands its report() to its request as the request's own
// progress callback. Thread-safe; the lock is a leaf.
class UploadsInFlight {
  struct Entry;

 public:
  // One upload on the board, from construction until destruction.
  class Upload {
   public:
    explicit Upload(UploadsInFlight& uploads);
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    ~Upload();

    // How far the body has gone: called by the transport, often, on the thread that sends.
    // Never blocks, takes no lock.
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
    std::atomic<std::uint64_t> total{0};  // 0 until the first report
    std::stop_source cancel;
  };

  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // under mutex_, oldest first; an entry's address never changes
};

}  // namespace talko
