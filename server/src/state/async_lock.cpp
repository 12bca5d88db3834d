// An asynchronous lock with one holder: waiters queue and are resumed on their own executors.
#include "kelvo/server/async_lock.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <deque>
#include <mutex>

namespace kelvo::server {

namespace asio = boost::asio;

// Gives one coroutine at a time ownership without blocking a thread while the others wait. The
// mutex guards only the flag and the queue and is never held across a suspension. Locking hands
// out a Guard, whose unlock leads to release(), which either clears the flag or passes ownership
// to the oldest waiter. The flag stays true through such a handover, so waiters are queued only
// while it is true. A Guard holds a plain pointer, so the lock must outlive it.
struct AsyncLock::Impl {
    std::mutex mutex;
    bool held = false;
    struct Waiter {
        asio::any_io_executor executor;
        asio::any_completion_handler<void()> handler;
    };
    // Handlers are move-constructed in and out, never move-assigned (ARCHITECTURE.md, toolchain traps).
    std::deque<Waiter> waiters;
};

AsyncLock::AsyncLock() : impl_(std::make_unique<Impl>()) {}
AsyncLock::~AsyncLock() = default;

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // Releases the lock this guard already owns; overwriting the pointer first would leave
        // that lock held with no guard to free it.
        unlock();
        lock_ = other.lock_;
        other.lock_ = nullptr;
    }
    return *this;
}

void AsyncLock::Guard::unlock() {
    if (lock_) {
        auto* lock = lock_;
        // Cleared before the release, so a second unlock finds null and does nothing.
        lock_ = nullptr;
        lock->release();
    }
}

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this](auto handler) {
            std::unique_lock lk(impl_->mutex);
            if (!impl_->held) {
                impl_->held = true;
                lk.unlock();
                auto ex = asio::get_associated_executor(handler);
                // Posted rather than called here, so the coroutine resumes only after this
                // initiating function has returned.
                asio::post(ex, std::move(handler));
                return;
            }
            asio::any_io_executor ex = asio::get_associated_executor(handler);
            impl_->waiters.push_back(
                Impl::Waiter{std::move(ex), asio::any_completion_handler<void()>(std::move(handler))});
        },
        asio::use_awaitable);
    // Reached only as the owner, either through the free path above or through a handover by
    // release().
    co_return Guard(this);
}

// Cannot overtake a queued waiter, since the flag stays set while the queue is not empty.
AsyncLock::Guard AsyncLock::try_lock() {
    std::lock_guard lk(impl_->mutex);
    if (impl_->held) return Guard();
    impl_->held = true;
    return Guard(this);
}

void AsyncLock::release() {
    std::unique_lock lk(impl_->mutex);
    assert(impl_->held);
    if (impl_->waiters.empty()) {
        impl_->held = false;
        return;
    }
    // Ownership passes straight to the first waiter, so no one can slip in between.
    Impl::Waiter next(std::move(impl_->waiters.front()));
    impl_->waiters.pop_front();
    lk.unlock();
    asio::post(next.executor, [h = std::move(next.handler)]() mutable { std::move(h)(); });
}

} // namespace kelvo::server
