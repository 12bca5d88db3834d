// Handing freed memory back to the system after reading or writing something large.
#pragma once

#include <cstddef>

namespace kelvo::core {

// A body read or a reply written of at least this size hands its freed memory back.
inline constexpr std::size_t kLargeBodyBytes = 1 << 20;

// Returns the free memory of every allocator arena to the system. It walks the arenas, so it is
// called from blocking work, never from a thread that serves requests.
void give_back_free_memory();

} // namespace kelvo::core
