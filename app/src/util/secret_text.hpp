#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talko {

// A text that must not outlive its use: the session token. It lives in pages of its own, locked
// out of swap (within the process's budget, see locked_memory.hpp, which always has room for a
// token), left out of core dumps and of forked children, and overwritten with zeros before they
// are given back, whenever the text is replaced, cleared or destroyed. Copies are as safe as the
// original.
//
// Not thread-safe; a value type like std::string. Construction and assignment from text throw
// std::bad_alloc when no page can be had.
class SecretText {
 public:
  SecretText() noexcept = default;
  explicit SecretText(std::string_view text);
  SecretText(const SecretText& other) : SecretText(other.view()) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText& operator=(std::string_view text);
  ~SecretText() { clear(); }

  std::string_view view() const noexcept { return {data_, size_}; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  // Zeroes the text and gives its pages back.
  void clear() noexcept;
  void swap(SecretText& other) noexcept;

  friend bool operator==(const SecretText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes of the pages at data_
  std::size_t locked_ = 0;  // of them, locked
};

// Overwrites a std::string's characters (its whole capacity, the short-string buffer too) with
// zeros and empties it: for the copies of a secret that pass through ordinary strings.
void zero_string(std::string& text) noexcept;

}  // namespace talko
