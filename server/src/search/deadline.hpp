// Awaitable time limits and fan-out on the caller's executor: the losing side is cancelled,
// which abandons its outstanding transfers.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kelvo/server/search_limits.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

namespace kelvo::server {

namespace asio = boost::asio;

namespace detail {
template <class T> asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
    co_return co_await std::move(op);
}
} // namespace detail

// The result of `op`, or none when `limit` (times the search time scale) passes first; `op` is
// then cancelled, which abandons its transfer.
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, scaled_limit(limit));
    auto wrapped = detail::as_optional(std::move(op));
    auto raced = co_await (std::move(wrapped) || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 0) co_return std::move(std::get<0>(raced));
    co_return std::nullopt;
}

// Runs every operation at once inside the calling task and returns their results in the
// order of `ops`, whatever the order in which they finish. T must be default-constructible.
template <class T> asio::awaitable<std::vector<T>> gather(std::vector<asio::awaitable<T>> ops) {
    if (ops.empty()) co_return std::vector<T>{};
    auto ex = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(ex, std::declval<asio::awaitable<T>>(), asio::deferred));
    std::vector<Op> spawned;
    spawned.reserve(ops.size());
    for (auto& op : ops) spawned.push_back(asio::co_spawn(ex, std::move(op), asio::deferred));
    auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(spawned))
                                        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
    co_return std::move(results);
}

// The same for operations without a result.
inline asio::awaitable<void> gather_void(std::vector<asio::awaitable<void>> ops) {
    if (ops.empty()) co_return;
    auto ex = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(ex, std::declval<asio::awaitable<void>>(), asio::deferred));
    std::vector<Op> spawned;
    spawned.reserve(ops.size());
    for (auto& op : ops) spawned.push_back(asio::co_spawn(ex, std::move(op), asio::deferred));
    auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(spawned))
                               .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

} // namespace kelvo::server
