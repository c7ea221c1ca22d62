#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace talko {

// Easy handles between requests. Each keeps the connections it made open for its next request,
// so the login's connection can carry the next login. A handle is used by one thread at a time:
// it leaves the pool for the length of one request.
class CurlHandlePool {
 public:
  struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  using Handle = std::unique_ptr<CURL, EasyDeleter>;

  // The most recently used handle (its connection is the likeliest to be still open), or a new
  // one; null when curl cannot make one.
  Handle take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Handle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return Handle(curl_easy_init());
  }

  // Forgets every option of the request (they point into it) and keeps the connections.
  void give_back(Handle h) {
    curl_easy_reset(h.get());
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(h));
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex_;
  std::vector<Handle> idle_;
};

}  // namespace talko
