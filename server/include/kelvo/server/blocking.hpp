// Runs blocking work (disk, processes) on the state's pool and resumes on the caller's executor.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

#include "kelvo/server/server_state.hpp"

namespace kelvo::server {

// Awaits fn() run on `state.blocking`; an exception thrown by fn is rethrown here. Works for
// results that cannot be default-constructed (co_spawn needs that of its value type, so the
// value travels in an optional) and for void.
template <class Fn> boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(ServerState& state, Fn fn) {
    using R = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<R>) {
        co_await boost::asio::co_spawn(
            state.blocking, [f = std::move(fn)]() mutable -> boost::asio::awaitable<void> { f(); co_return; },
            boost::asio::use_awaitable);
    } else {
        auto value = co_await boost::asio::co_spawn(
            state.blocking,
            [f = std::move(fn)]() mutable -> boost::asio::awaitable<std::optional<R>> { co_return f(); },
            boost::asio::use_awaitable);
        co_return std::move(*value);
    }
}

} // namespace kelvo::server
