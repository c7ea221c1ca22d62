#include "platform/linux/curl/body_progress.hpp"

#include <algorithm>
#include <system_error>

namespace talko {

BodyProgress::BodyProgress(const UploadProgress& report, const RequestSocket* socket)
    : report_(report), socket_(socket) {
  if (!report_ || !socket_) return;
  try {
    watch_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  } catch (const std::system_error&) {
    // No thread: the figure moves only when curl looks in.
  }
}

BodyProgress::~BodyProgress() {
  if (!watch_.joinable()) return;
  watch_.request_stop();
  wake_.notify_all();
  watch_.join();
}

void BodyProgress::handed(std::uint64_t handed, std::uint64_t total, bool answered) {
  if (!report_) return;
  std::lock_guard lock(mutex_);
  if (handed < handed_) told_ = 0;  // the body again from the start
  handed_ = handed;
  total_ = total;
  answered_ = answered;
  tell();
}

void BodyProgress::tell() {
  if (total_ == 0) return;  // the body has not started
  const std::uint64_t received = answered_ || !socket_ ? handed_ : socket_->acknowledged(handed_);
  told_ = std::max(told_, received);
  try {
    report_(told_, total_);
  } catch (...) {
    // A display that fails must not end the upload.
  }
}

void BodyProgress::watch(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, stop, kLook, [] { return false; });
    if (stop.stop_requested()) return;
    tell();
  }
}

}  // namespace talko
