// glibc keeps freed memory in per-thread arenas; after a large reply it is handed back.
#include "state/memory_return.hpp"

#include "kelvo/core/memory.hpp"
#include "kelvo/server/server_state.hpp"
#include "state/blocking.hpp"

#include <malloc.h>

namespace kelvo::server {
namespace {

// Fixed rather than glibc's sliding threshold, which rises to 32 MiB after the first big free
// and would then keep every later big reply in an arena.
constexpr int kMapThreshold = 256 * 1024;

} // namespace

void map_large_blocks_apart() {
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
#endif
}

boost::asio::awaitable<void> give_back_memory(ServerState& state) {
    co_await run_blocking(state, [] { core::give_back_free_memory(); });
}

} // namespace kelvo::server
