// The shared awaitable helpers: a time limit that is hit or not (and cancels the loser), results
// gathered in the order asked whatever the order of finishing, errors after every operation has
// ended, and a window that never has more than N steps in flight.
#include "kelvo/core/async.hpp"

#include "kelvo/test/run_async.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using kelvo::core::for_each_in_window;
using kelvo::core::gather;
using kelvo::core::gather_void;
using kelvo::core::with_deadline;
using kelvo::test::run_awaitable;

// Lets every other ready task of the executor run `times` times before going on.
asio::awaitable<void> yield(int times) {
    for (int i = 0; i < times; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

enum class Op { at_once, after_yields, never };

struct OpLog {
    bool finished = false;
    bool cancelled = false;
};

asio::awaitable<int> operation(Op kind, OpLog& log) {
    try {
        if (kind == Op::after_yields) co_await yield(5);
        if (kind == Op::never) {
            asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            co_await forever.async_wait(asio::use_awaitable);
        }
    } catch (const boost::system::system_error& e) {
        log.cancelled = e.code() == asio::error::operation_aborted;
        throw;
    }
    log.finished = true;
    co_return 42;
}

TEST(WithDeadline, ResultOrNoneAndTheLoserCancelled) {
    struct Case {
        std::string name;
        Op op;
        std::chrono::milliseconds limit;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"answers at once", Op::at_once, 1h, 42},
        {"answers after other work ran", Op::after_yields, 1h, 42},
        {"never answers", Op::never, 1ms, std::nullopt},
        {"never answers, no time at all", Op::never, 0ms, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpLog log;
        auto raced = [&]() -> asio::awaitable<std::optional<int>> {
            auto op = operation(c.op, log);
            co_return co_await with_deadline(std::move(op), c.limit);
        };
        EXPECT_EQ(run_awaitable(raced()), c.expected);
        EXPECT_EQ(log.finished, c.expected.has_value());
        EXPECT_EQ(log.cancelled, !c.expected.has_value()); // a lost operation is cancelled, not left running
    }
}

// Operation i yields `delays[i]` times, records that it finished, and returns i (or throws).
struct Fanout {
    explicit Fanout(std::vector<int> d, int failing = -1) : delays(std::move(d)), throws(failing) {}
    std::vector<int> delays;
    int throws; // the index that fails, or -1
    std::vector<int> finished;

    asio::awaitable<int> op(int i) {
        co_await yield(delays[static_cast<std::size_t>(i)]);
        finished.push_back(i);
        if (i == throws) throw std::runtime_error("op " + std::to_string(i));
        co_return i;
    }
    asio::awaitable<void> op_void(int i) {
        auto inner = op(i);
        co_await std::move(inner);
    }
};

TEST(Gather, ResultsInTheOrderAskedWhateverTheFinishingOrder) {
    struct Case {
        std::string name;
        std::vector<int> delays;
        std::vector<int> finishing_order;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one", {3}, {0}},
        {"last asked finishes first", {6, 4, 2, 0}, {3, 2, 1, 0}},
        {"mixed", {10, 0, 20, 5}, {1, 3, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fanout f(c.delays);
        auto all = [&]() -> asio::awaitable<std::vector<int>> {
            std::vector<asio::awaitable<int>> ops;
            for (int i = 0; i < static_cast<int>(c.delays.size()); ++i) ops.push_back(f.op(i));
            co_return co_await gather(std::move(ops));
        };
        std::vector<int> in_order(c.delays.size());
        std::iota(in_order.begin(), in_order.end(), 0);
        EXPECT_EQ(run_awaitable(all()), in_order);
        EXPECT_EQ(f.finished, c.finishing_order); // they did run at once

        Fanout v(c.delays);
        auto all_void = [&]() -> asio::awaitable<bool> {
            std::vector<asio::awaitable<void>> ops;
            for (int i = 0; i < static_cast<int>(c.delays.size()); ++i) ops.push_back(v.op_void(i));
            co_await gather_void(std::move(ops));
            co_return true;
        };
        EXPECT_TRUE(run_awaitable(all_void()));
        EXPECT_EQ(v.finished, c.finishing_order);
    }
}

// A failing operation does not cut the others short: its error comes once every one has ended.
TEST(Gather, AnErrorComesAfterEveryOperationHasEnded) {
    Fanout f({0, 4, 1}, 0);
    auto all = [&]() -> asio::awaitable<std::vector<int>> {
        std::vector<asio::awaitable<int>> ops;
        for (int i = 0; i < 3; ++i) ops.push_back(f.op(i));
        co_return co_await gather(std::move(ops));
    };
    EXPECT_THROW(run_awaitable(all()), std::runtime_error);
    EXPECT_EQ(f.finished, (std::vector<int>{0, 2, 1}));

    Fanout v({0, 4, 1}, 2);
    auto all_void = [&]() -> asio::awaitable<bool> {
        std::vector<asio::awaitable<void>> ops;
        for (int i = 0; i < 3; ++i) ops.push_back(v.op_void(i));
        co_await gather_void(std::move(ops));
        co_return true;
    };
    EXPECT_THROW(run_awaitable(all_void()), std::runtime_error);
    EXPECT_EQ(v.finished, (std::vector<int>{0, 2, 1}));
}

struct WindowLog {
    std::size_t running = 0;
    std::size_t most_running = 0;
    std::vector<std::size_t> started;
    std::vector<std::size_t> finished;
};

// Steps take uneven turns, so lanes finish out of step with one another; each takes at least
// `base` turns, so that every lane has started before the first step ends.
asio::awaitable<void> window_step(WindowLog& log, std::size_t index, std::size_t base) {
    log.started.push_back(index);
    log.most_running = std::max(log.most_running, ++log.running);
    co_await yield(static_cast<int>(base + (index * 7) % 5));
    --log.running;
    log.finished.push_back(index);
}

TEST(ForEachInWindow, NeverMoreThanNInFlightAndEveryStepOnce) {
    struct Case {
        std::size_t count;
        std::size_t in_flight;
    };
    const Case cases[] = {{0, 3}, {1, 3}, {5, 1}, {7, 3}, {3, 8}, {40, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " steps, " + std::to_string(c.in_flight) + " at most");
        WindowLog log;
        auto all = [&]() -> asio::awaitable<bool> {
            auto window = for_each_in_window(c.count, c.in_flight,
                                             [&](std::size_t index) { return window_step(log, index, c.in_flight); });
            co_await std::move(window);
            co_return true;
        };
        EXPECT_TRUE(run_awaitable(all()));
        std::vector<std::size_t> every(c.count);
        std::iota(every.begin(), every.end(), std::size_t{0});
        EXPECT_EQ(log.started, every); // started in index order
        EXPECT_EQ(log.most_running, std::min(c.count, c.in_flight));
        EXPECT_EQ(log.running, 0u);
        auto finished = log.finished;
        std::sort(finished.begin(), finished.end());
        EXPECT_EQ(finished, every);
    }
}

#ifndef NDEBUG
// A completion that resumes a step on another thread breaks the rule the lanes rely on.
asio::awaitable<void> resumed_elsewhere(std::size_t) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [](auto handler) { std::thread([h = std::move(handler)]() mutable { std::move(h)(); }).detach(); },
        asio::use_awaitable);
}

TEST(ForEachInWindowDeathTest, DebugBuildsStopALaneThatLeftItsThread) {
    auto all = []() -> asio::awaitable<bool> {
        auto window = for_each_in_window(2, 2, resumed_elsewhere);
        co_await std::move(window);
        co_return true;
    };
    EXPECT_DEATH(run_awaitable(all()), "left the thread of its request");
}
#endif

} // namespace
