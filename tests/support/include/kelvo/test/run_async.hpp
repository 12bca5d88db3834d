// Runs an awaitable to completion on a fresh io_context, for tests; fails loudly if it hangs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kelvo::test {

// Returns the awaitable's value; throws its exception, or std::runtime_error when it has not
// finished within `limit`.
template <class T>
T run_awaitable(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    boost::asio::io_context ctx;
    std::optional<T> value;
    std::exception_ptr failure;
    auto body = [](boost::asio::awaitable<T> t, std::optional<T>& out) -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(t));
    };
    boost::asio::co_spawn(ctx, body(std::move(task), value), [&](std::exception_ptr e) { failure = e; });
    ctx.run_for(limit);
    if (failure) std::rethrow_exception(failure);
    if (!value) throw std::runtime_error("awaitable did not finish in time");
    return std::move(*value);
}

} // namespace kelvo::test
