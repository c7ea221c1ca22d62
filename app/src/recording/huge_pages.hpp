#pragma once

#include <cstddef>

namespace talko {

// An hour of audio is a 345 MB file, all of it fresh memory written exactly once. Touched a
// 4 KiB page at a time, that is 84 000 page faults, which cost more than the whole mix; asking
// for transparent huge pages cuts them to a few hundred. Only a hint: without it, or where the
// kernel declines, the memory is the same.
//
// Asks for the whole 2 MiB pages inside [begin + skip, begin + size); nothing for a range under
// 8 MiB. `skip` keeps the first part in small pages, so a short recording does not pin 2 MiB.
void ask_for_huge_pages(void* begin, std::size_t size, std::size_t skip = 0) noexcept;

}  // namespace talko
