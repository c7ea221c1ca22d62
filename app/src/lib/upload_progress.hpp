#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace talko {

struct UploadFigures {
  std::uint64_t sent = 0;   // bytes of the request body sent so far
  std::uint64_t total = 0;  // the request body's length
};

// The uploads in flight and how far each has gone, for the page's progress bar.
//
// The transport reports progress from the thread that runs its send() and knows nothing of
// meetings, so an upload is known by its thread: a Scope made on the thread that sends claims
// the reports made there until it ends. Thread-safe; the lock is a leaf.
class UploadsInFlight {
  struct Entry;

 public:
  // One upload on the calling thread, from construction until destruction on the same thread.
  class Scope {
   public:
    explicit Scope(UploadsInFlight& uploads);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    UploadsInFlight& uploads_;
    Entry* entry_;
    Entry* previous_;  // this thread's upload before this one, restored at the end
  };

  // The transport's progress callback: called often, never blocks, takes no lock. Reports from
  // a thread with no Scope of this object are ignored.
  void report(std::uint64_t sent, std::uint64_t total) noexcept;

  // The figures of the upload begun last, once the transport has reported on it; none when
  // nothing is being sent or the bytes have not started moving yet.
  std::optional<UploadFigures> newest() const;

 private:
  struct Entry {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> total{0};  // 0 until the first report
  };

  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // under mutex_, oldest first; an entry's address never changes
};

}  // namespace talko
