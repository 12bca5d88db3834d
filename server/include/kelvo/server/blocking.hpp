// Runs blocking work (disk, processes) on the state's pool and resumes on the caller's executor.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

#include "kelvo/server/server_state.hpp"

namespace kelvo::server {

// Awaits fn() run on `state.blocking`; an exception thrown by fn is rethrown here.
template <class Fn> boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(ServerState& state, Fn fn) {
    using R = std::invoke_result_t<Fn>;
    co_return co_await boost::asio::co_spawn(
        state.blocking, [f = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return f(); },
        boost::asio::use_awaitable);
}

} // namespace kelvo::server
