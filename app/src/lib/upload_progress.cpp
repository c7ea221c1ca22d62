#include "lib/upload_progress.hpp"

#include <algorithm>

namespace talko {
namespace {

// The upload this thread is sending, and whose board it is on.
struct ThreadUpload {
  const UploadsInFlight* owner = nullptr;
  void* entry = nullptr;
};
thread_local ThreadUpload this_thread_upload;

}  // namespace

UploadsInFlight::Scope::Scope(UploadsInFlight& uploads) : uploads_(uploads), previous_(nullptr) {
  {
    std::lock_guard lock(uploads_.mutex_);
    entry_ = &uploads_.entries_.emplace_back();
  }
  if (this_thread_upload.owner == &uploads_) previous_ = static_cast<Entry*>(this_thread_upload.entry);
  this_thread_upload = {&uploads_, entry_};
}

UploadsInFlight::Scope::~Scope() {
  this_thread_upload = previous_ ? ThreadUpload{&uploads_, previous_} : ThreadUpload{};
  std::lock_guard lock(uploads_.mutex_);
  uploads_.entries_.remove_if([this](const Entry& e) { return &e == entry_; });
}

void UploadsInFlight::report(std::uint64_t sent, std::uint64_t total) noexcept {
  if (this_thread_upload.owner != this) return;
  auto* entry = static_cast<Entry*>(this_thread_upload.entry);
  entry->total.store(total, std::memory_order_relaxed);
  entry->sent.store(sent, std::memory_order_relaxed);
}

std::optional<UploadFigures> UploadsInFlight::newest() const {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  const Entry& e = entries_.back();
  const std::uint64_t total = e.total.load(std::memory_order_relaxed);
  if (total == 0) return std::nullopt;
  // The two figures are stored one after the other; never show more sent than there is.
  return UploadFigures{std::min(e.sent.load(std::memory_order_relaxed), total), total};
}

}  // namespace talko
