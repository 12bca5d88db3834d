// An asynchronous lock with one holder, usable from any executor and held across waits.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace kelvo::server {

// Waiters are served first come, first served; each resumes on its own executor.
class AsyncLock {
  public:
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        void unlock();
        bool owns_lock() const { return lock_ != nullptr; }

      private:
        friend class AsyncLock;
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        AsyncLock* lock_ = nullptr;
    };

    AsyncLock();
    ~AsyncLock();
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    // Completes once the lock is held; the guard releases it.
    boost::asio::awaitable<Guard> lock();
    // Takes the lock when it is free; otherwise an empty guard.
    Guard try_lock();

  private:
    struct Impl;
    void release();
    std::unique_ptr<Impl> impl_;
};

} // namespace kelvo::server
