/*
 * Locks pages into RAM with mlock and counts the bytes in one process-wide atomic, claimed before
 * the lock and given back when it fails or the pages are unlocked. The limit is read again for
 * each claim, so lowering it shrinks the room for later claims, while earlier locks stay counted.
 * The count stays true only if unlock_pages gets exactly what lock_pages answered.
 */
#include "util/locked_memory.hpp"

#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace talko {
namespace {

constexpr std::size_t kUnlimitedBudget = std::size_t{256} << 20;

std::atomic<std::size_t> g_locked{0};

// With 4096-byte pages, 1 gives 4096 and 4097 gives 8192.
std::size_t page_rounded(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

std::size_t locked_budget() noexcept {
  // Read each time: the limit can be lowered while the process runs (and tests do).
  rlimit limit{};
  if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kUnlimitedBudget) return kUnlimitedBudget;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t locked_bytes() noexcept { return g_locked.load(); }

std::size_t lock_pages(void* begin, std::size_t size, LockFor what) noexcept {
  if (size == 0) return 0;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t budget = locked_budget();
  // A ceiling on the total held, secrets included: under an 8 MiB limit, meetings stop at 8 MiB
  // less 64 KiB.
  const std::size_t room =
      what == LockFor::kSecret ? budget : (budget > kSecretReserve ? budget - kSecretReserve : 0);
  // Claimed before the call, so two threads never both take the last of the room.
  std::size_t held = g_locked.load();
  std::size_t bytes = 0;
  // A failed exchange reloads `held`, so each pass works out the share afresh.
  do {
    if (held >= room) return 0;
    bytes = std::min(page_rounded(size), (room - held) / page * page);
    if (bytes == 0) return 0;
  } while (!g_locked.compare_exchange_weak(held, held + bytes));
  if (::mlock(begin, bytes) != 0) {
    g_locked -= bytes;
    return 0;
  }
  return bytes;
}

void unlock_pages(void* begin, std::size_t locked) noexcept {
  if (locked == 0) return;
  ::munlock(begin, locked);
  g_locked -= locked;
}

void zero_bytes(void* begin, std::size_t size) noexcept {
  if (size > 0) ::explicit_bzero(begin, size);
}

}  // namespace talko
