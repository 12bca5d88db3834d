// Time-limited maps of the server state, on a monotonic clock that tests can move.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kelvo::server {

// The monotonic clock of the caches and of the uptime. Tests pin it and move it; in the
// program it reads std::chrono::steady_clock, so a change of the wall clock changes nothing.
class CacheClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    time_point now() const {
        const auto offset = duration(offset_.load(std::memory_order_relaxed));
        if (pinned_.load(std::memory_order_acquire))
            return time_point(duration(pinned_at_.load(std::memory_order_relaxed))) + offset;
        return std::chrono::steady_clock::now() + offset;
    }
    // Stops the clock at its current reading (tests).
    void pin() {
        pinned_at_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        pinned_.store(true, std::memory_order_release);
    }
    // Moves the clock forward (tests).
    void advance(duration d) { offset_.fetch_add(d.count(), std::memory_order_relaxed); }

  private:
    std::atomic<bool> pinned_{false};
    std::atomic<duration::rep> pinned_at_{0};
    std::atomic<duration::rep> offset_{0};
};

// Above this many entries an insertion first purges the expired ones, then, if still above,
// all of them: a burst of distinct keys empties the cache rather than evicting selectively.
inline constexpr std::size_t MAX_CACHE_ENTRIES = 400;

// A text-keyed map whose entries are fresh while now < expires_at. Every operation takes the
// cache's own lock for the map operation only; values are copied out under it.
template <class V> class TtlCache {
  public:
    explicit TtlCache(const CacheClock& clock) : clock_(&clock) {}
    TtlCache(const TtlCache&) = delete;
    TtlCache& operator=(const TtlCache&) = delete;

    // A copy of the fresh value under `key`; an expired entry is removed and gives nothing.
    std::optional<V> get_fresh(std::string_view key) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(std::string(key));
        if (it == map_.end()) return std::nullopt;
        if (!(clock_->now() < it->second.expires_at)) {
            map_.erase(it);
            return std::nullopt;
        }
        return it->second.value;
    }

    // Stores `value` under `key` for `lifetime`, replacing an entry of the same key.
    void insert_fresh(std::string key, V value, CacheClock::duration lifetime) {
        std::lock_guard lock(mutex_);
        const auto now = clock_->now();
        if (map_.size() > MAX_CACHE_ENTRIES) {
            std::erase_if(map_, [&](const auto& item) { return !(now < item.second.expires_at); });
            if (map_.size() > MAX_CACHE_ENTRIES) map_.clear();
        }
        map_.insert_or_assign(std::move(key), Entry{now + lifetime, std::move(value)});
    }

    // Removes every entry (the map keeps its room).
    void clear_all() {
        std::lock_guard lock(mutex_);
        map_.clear();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

  private:
    struct Entry {
        CacheClock::time_point expires_at;
        V value;
    };
    const CacheClock* clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> map_;
};

} // namespace kelvo::server
