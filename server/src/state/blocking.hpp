// Runs blocking work (disk, processes) on the state's pool and resumes on the caller's executor.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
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
//
// The caller's cancellation is not passed on: work already running cannot be interrupted, and
// co_spawn would deliver the cancellation on another pool thread while the work runs (a race
// that ended in an exception thrown out of a pool thread). A cancelled caller gets the result
// and meets its cancellation at its next operation.
inline auto blocking_completion() {
    return boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
}

template <class Fn> boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(ServerState& state, Fn fn) {
    using R = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<R>) {
        co_await boost::asio::co_spawn(
            state.blocking,
            [f = std::move(fn)]() mutable -> boost::asio::awaitable<void> {
                f();
                co_return;
            },
            blocking_completion());
    } else {
        auto value = co_await boost::asio::co_spawn(
            state.blocking,
            [f = std::move(fn)]() mutable -> boost::asio::awaitable<std::optional<R>> { co_return f(); },
            blocking_completion());
        co_return std::move(*value);
    }
}

} // namespace kelvo::server
