// Giving memory back to the system after large replies, so that the resident size falls back
// near idle once a big channel list has been sent.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "kelvo/core/memory.hpp"

#include <cstddef>

namespace kelvo::server {

struct ServerState;

// Replies at least this large hand their freed memory back (give_back_memory).
inline constexpr std::size_t kLargeReplyBytes = core::kLargeBodyBytes;

// Blocks of this size and more are mapped on their own, so that freeing one returns it at once
// instead of leaving it in an allocator arena. Called once, when the server state is built.
void map_large_blocks_apart();

// Returns the free memory of every allocator arena to the system, on the blocking pool.
boost::asio::awaitable<void> give_back_memory(ServerState& state);

} // namespace kelvo::server
