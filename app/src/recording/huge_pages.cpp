/*
 * Rounds a range inward to whole 2 MiB pages and hints the kernel to back them with huge pages;
 * without MADV_HUGEPAGE it does nothing.
 */
#include "recording/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace talko {

void ask_for_huge_pages([[maybe_unused]] void* begin, [[maybe_unused]] std::size_t size,
                        [[maybe_unused]] std::size_t skip) noexcept {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Testing size against skip first keeps the unsigned subtraction from wrapping.
  if (size <= skip || size - skip < 4 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(begin) + skip;
  const auto first = (start + kHuge - 1) & ~(kHuge - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace talko
