// Awaitable helpers shared by the server and the outbound side: a time limit around one
// operation, fan-out with results in order, a window of at most N operations in flight, and a
// hop to another executor for work that would hold the caller's thread too long.
// Everything runs on the caller's executor. A request's coroutines never leave the worker thread
// that runs them, which is why state shared by the lanes of a window needs no lock; debug builds
// check that after every step.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvo::core {

namespace asio = boost::asio;

namespace detail {
template <class T> asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
    co_return co_await std::move(op);
}
} // namespace detail

// The result of `op`, or none when `limit` passes first; `op` is then cancelled, which abandons
// its transfer.
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto wrapped = detail::as_optional(std::move(op));
    auto raced = co_await (std::move(wrapped) || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 0) co_return std::move(std::get<0>(raced));
    co_return std::nullopt;
}

// Runs every operation at once inside the calling task and returns their results in the
// order of `ops`, whatever the order in which they finish. T must be default-constructible.
// The first exception of an operation (in the order of `ops`) is rethrown once all have ended.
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

// Awaits fn() run on `executor` and resumes on the caller's own executor; an exception thrown by
// fn is rethrown here. Works for results that cannot be default-constructed (co_spawn needs that
// of its value type, so the value travels in an optional) and for void.
//
// The caller's cancellation is not passed on: work already running cannot be interrupted, and
// co_spawn would deliver the cancellation on the other executor's thread while the work runs (a
// race that ended in an exception thrown out of a pool thread). A cancelled caller gets the
// result and meets its cancellation at its next operation.
template <class Executor, class Fn> asio::awaitable<std::invoke_result_t<Fn>> run_on(Executor executor, Fn fn) {
    using R = std::invoke_result_t<Fn>;
    auto completion = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    if constexpr (std::is_void_v<R>) {
        co_await asio::co_spawn(
            executor,
            [f = std::move(fn)]() mutable -> asio::awaitable<void> {
                f();
                co_return;
            },
            completion);
    } else {
        auto value = co_await asio::co_spawn(
            executor, [f = std::move(fn)]() mutable -> asio::awaitable<std::optional<R>> { co_return f(); },
            completion);
        co_return std::move(*value);
    }
}

namespace detail {
struct WindowCursor {
    std::size_t next = 0;
    std::size_t count = 0;
    std::thread::id owner = std::this_thread::get_id();
};

// One lane: takes the next index whenever its previous step has ended.
template <class Step> asio::awaitable<void> window_lane(WindowCursor& cursor, Step& step) {
    while (cursor.next < cursor.count) {
        const std::size_t index = cursor.next++;
        auto running = step(index);
        co_await std::move(running);
        assert(std::this_thread::get_id() == cursor.owner && "a lane left the thread of its request");
    }
}
} // namespace detail

// Runs step(0) ... step(count - 1), started in index order, with at most `in_flight` of them
// running at once: a step that ends lets the next one start. `step(i)` returns an
// awaitable<void>; the steps may share plain state, since every lane runs on the caller's thread.
template <class Step> asio::awaitable<void> for_each_in_window(std::size_t count, std::size_t in_flight, Step step) {
    detail::WindowCursor cursor;
    cursor.count = count;
    std::vector<asio::awaitable<void>> lanes;
    for (std::size_t i = 0; i < std::min(in_flight, count); ++i) lanes.push_back(detail::window_lane(cursor, step));
    co_await gather_void(std::move(lanes));
}

} // namespace kelvo::core
