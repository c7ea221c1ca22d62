/*
 * Keeps a text in an anonymous mapping of its own until clear() wipes and unmaps it. Assignments
 * put the new value in a local and swap, so the old text is wiped by that local's destructor. An
 * empty text has no mapping, and clear() then does nothing.
 */
#include "util/secret_text.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

#include "util/locked_memory.hpp"

namespace talko {

SecretText::SecretText(std::string_view text) {
  if (text.empty()) return;
  void* pages = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(pages);
  mapped_ = text.size();
  // Hints: a kernel without them still keeps the text, only less carefully.
  ::madvise(pages, mapped_, MADV_DONTDUMP);
#ifdef MADV_WIPEONFORK
  ::madvise(pages, mapped_, MADV_WIPEONFORK);
#endif
  // Locked before the copy, so the text does not wait in swappable pages. With 4096-byte pages a
  // 40-byte text has mapped_ 40 but locked_ 4096, or 0 when nothing was locked.
  locked_ = lock_pages(pages, mapped_, LockFor::kSecret);
  std::memcpy(data_, text.data(), text.size());
  size_ = text.size();
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      locked_(std::exchange(other.locked_, 0)) {}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) *this = other.view();
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  // A self-move keeps its text: the swap brings it back from the local.
  SecretText gone(std::move(other));
  swap(gone);
  return *this;
}

SecretText& SecretText::operator=(std::string_view text) {
  // Built before the swap, so bad_alloc leaves the old text intact, and `text` may view this very
  // object.
  SecretText fresh(text);
  swap(fresh);
  return *this;
}

void SecretText::clear() noexcept {
  if (!data_) return;
  // Wiped while still locked; once unlocked, the page could be swapped out with the text in it.
  zero_bytes(data_, mapped_);
  unlock_pages(data_, locked_);
  ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = locked_ = 0;
}

void SecretText::swap(SecretText& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(mapped_, other.mapped_);
  std::swap(locked_, other.locked_);
}

void zero_string(std::string& text) noexcept {
  // Up to the capacity: a text that shrank left its old characters past its end.
  text.resize(text.capacity());
  // The resize stayed within the capacity, so no reallocation left an unwiped copy behind.
  zero_bytes(text.data(), text.size());
  text.clear();
}

}  // namespace talko
