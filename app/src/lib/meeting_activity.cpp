/*
 * Keeps one count under a mutex, where a Hold with an owner stands for one unit; hold() and
 * release() tell the inhibitor only when the count leaves zero or returns to it.
 */
#include "lib/meeting_activity.hpp"

#include <utility>

#include "lib/sleep_inhibitor.hpp"

namespace talko {

// The source loses its owner, so its destructor releases nothing and the count stays as it was.
MeetingActivity::Hold::Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

MeetingActivity::Hold& MeetingActivity::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

MeetingActivity::Hold::~Hold() {
  if (owner_) owner_->release();
}

MeetingActivity::Hold MeetingActivity::hold() noexcept {
  std::lock_guard lock(mutex_);
  // Told under the mutex, so the inhibitor hears the changes in the order the count made them.
  if (held_++ == 0 && inhibitor_) inhibitor_->set_needed(true);
  return Hold(this);
}

void MeetingActivity::release() noexcept {
  std::lock_guard lock(mutex_);
  if (--held_ == 0 && inhibitor_) inhibitor_->set_needed(false);
}

bool MeetingActivity::busy() const noexcept {
  std::lock_guard lock(mutex_);
  return held_ > 0;
}

void MeetingActivity::set_inhibitor(SleepInhibitor* inhibitor) noexcept {
  std::lock_guard lock(mutex_);
  inhibitor_ = inhibitor;
  if (inhibitor_) inhibitor_->set_needed(held_ > 0);
}

}  // namespace talko
