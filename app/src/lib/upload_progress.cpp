/*
 * Keeps a list of running uploads, each entry added and removed by the lifetime of its Upload. The
 * mutex guards the list, while the figures inside an entry are atomics, so report() writes them
 * without locking as newest() reads them.
 */
#include "lib/upload_progress.hpp"

#include <algorithm>

namespace talko {

UploadsInFlight::Upload::Upload(UploadsInFlight& uploads) : uploads_(uploads) {
  std::lock_guard lock(uploads_.mutex_);
  entry_ = &uploads_.entries_.emplace_back();
}

UploadsInFlight::Upload::~Upload() {
  std::lock_guard lock(uploads_.mutex_);
  // Found by address, which the list keeps stable; no report() may run from here on, as entry_ is
  // gone.
  uploads_.entries_.remove_if([this](const Entry& e) { return &e == entry_; });
}

void UploadsInFlight::Upload::report(std::uint64_t sent, std::uint64_t total) noexcept {
  const auto left = entry_->time_left.update(sent, total, uploads_.clock_.now());
  // -1 stands for an unknown time, since an atomic holds no optional here.
  entry_->seconds_left.store(left ? static_cast<std::int64_t>(*left) : -1, std::memory_order_relaxed);
  entry_->total.store(total, std::memory_order_relaxed);
  entry_->sent.store(sent, std::memory_order_relaxed);
}

std::stop_token UploadsInFlight::Upload::cancel_token() const noexcept { return entry_->cancel.get_token(); }

void UploadsInFlight::Upload::cancel() noexcept { entry_->cancel.request_stop(); }

bool UploadsInFlight::cancel_newest() {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return false;
  // Only a request: the entry stays newest until its Upload is destroyed, so a second call answers
  // true again.
  entries_.back().cancel.request_stop();
  return true;
}

std::optional<UploadFigures> UploadsInFlight::newest() const {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  const Entry& e = entries_.back();
  const std::uint64_t total = e.total.load(std::memory_order_relaxed);
  if (total == 0) return std::nullopt;
  // The figures are stored one after the other; never show more sent than there is.
  UploadFigures out{std::min(e.sent.load(std::memory_order_relaxed), total), total, std::nullopt};
  if (const std::int64_t left = e.seconds_left.load(std::memory_order_relaxed); left >= 0)
    out.seconds_left = static_cast<std::uint64_t>(left);
  return out;
}

}  // namespace talko
