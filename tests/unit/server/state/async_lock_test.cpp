// The asynchronous lock: one holder at a time across executors, held across waits, FIFO hand-over.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "kelvo/server/async_lock.hpp"

namespace kelvo::server {
namespace {

namespace asio = boost::asio;

// Three contexts on three threads each run two workers, so six coroutines compete for the lock and
// the counter should end at 6 * 50 = 300.
TEST(AsyncLock, OneHolderAtATimeAcrossThreadsAndWaits) {
    AsyncLock lock;
    std::atomic<int> inside{0}, overlaps{0}, done{0};
    int counter = 0; // guarded by the lock only
    constexpr int kPerContext = 50;

    auto worker = [&](asio::io_context& ctx) -> asio::awaitable<void> {
        for (int i = 0; i < kPerContext; ++i) {
            auto guard = co_await lock.lock();
            // fetch_add returns the value before the addition, so anything but 0 means another
            // coroutine was already inside.
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            // The read and the write sit on either side of the wait. A second holder in between
            // would read the same value and an increment would be lost.
            const int seen = counter;
            // Hold the lock across a real wait and a yield to other coroutines.
            asio::steady_timer timer(ctx, std::chrono::microseconds(50));
            co_await timer.async_wait(asio::use_awaitable);
            counter = seen + 1;
            // This must come before the guard dies at the end of the iteration, or the next holder
            // could still read 1 and count a false overlap.
            inside.fetch_sub(1);
        }
        done.fetch_add(1);
    };

    // The workers keep references to their contexts, so each context has its own allocation and
    // stays put while the vector grows.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
        auto& ctx = *contexts.back();
        for (int c = 0; c < 2; ++c)
            asio::co_spawn(ctx, worker(ctx), [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
    }
    for (auto& ctx : contexts) threads.emplace_back([&ctx] { ctx->run_for(std::chrono::seconds(30)); });
    for (auto& t : threads) t.join();

    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, 6 * kPerContext);
}

asio::awaitable<void> take_and_note(AsyncLock& lock, std::vector<int>& order, int i) {
    auto guard = co_await lock.lock();
    order.push_back(i);
}

TEST(AsyncLock, TryLockFailsWhileHeldAndWaitersAreServedInOrder) {
    AsyncLock lock;
    asio::io_context ctx(1);
    std::vector<int> order;
    auto first = lock.try_lock();
    ASSERT_TRUE(first.owns_lock());
    EXPECT_FALSE(lock.try_lock().owns_lock());
    for (int i = 0; i < 3; ++i) asio::co_spawn(ctx, take_and_note(lock, order, i), [](std::exception_ptr) {});
    // Lets all three coroutines start and queue up behind `first`. Without it the unlock below
    // would find no waiters, and the hand-over order would go untested.
    ctx.poll();
    EXPECT_TRUE(order.empty());
    first.unlock();
    ctx.run_for(std::chrono::seconds(5));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(lock.try_lock().owns_lock());
}

} // namespace
} // namespace kelvo::server
