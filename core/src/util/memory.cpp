// glibc keeps freed memory in per-thread arenas; after a large body it is handed back.
#include "kelvo/core/memory.hpp"

#include <malloc.h>

namespace kelvo::core {

void give_back_free_memory() { malloc_trim(0); }

} // namespace kelvo::core
