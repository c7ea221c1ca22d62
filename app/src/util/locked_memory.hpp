#pragma once

#include <cstddef>

namespace talko {

// Memory kept out of swap with mlock: the session token always, a meeting's pages as far as the
// process's locked-memory limit (RLIMIT_MEMLOCK; 8 MiB by default) allows. The whole process
// shares one budget, that limit (256 MiB where it is unlimited), of which kSecretReserve is kept
// for secrets, so a long meeting never takes the token's room. What does not fit stays in
// ordinary memory, which works the same.
//
// Any thread. The ranges are the caller's own mappings: page-aligned `begin`, and no page of them
// locked twice.
enum class LockFor { kSecret, kMeeting };

inline constexpr std::size_t kSecretReserve = std::size_t{64} << 10;

// Locks the pages [begin, begin + size) covers, or as many of the first of them as fit in what is
// left for `what`, and answers the bytes locked (whole pages; 0 when none fit). The pages are
// brought in (mlock touches them), so lock only what will be written.
std::size_t lock_pages(void* begin, std::size_t size, LockFor what) noexcept;

// Unlocks what lock_pages(begin, …) locked (`locked` is its answer) and returns it to the budget.
void unlock_pages(void* begin, std::size_t locked) noexcept;

// What is locked through these calls, in bytes, and the budget's whole size.
std::size_t locked_bytes() noexcept;
std::size_t locked_budget() noexcept;

// Overwrites the bytes with zeros in a way the compiler may not leave out.
void zero_bytes(void* begin, std::size_t size) noexcept;

}  // namespace talko
