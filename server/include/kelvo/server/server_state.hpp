// The one object shared by every handler: the store, the outbound clients, the caches.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/server/async_lock.hpp"
#include "kelvo/server/server_config.hpp"
#include "kelvo/server/time_scale.hpp"
#include "kelvo/server/ttl_cache.hpp"

#include "kelvo/core/http_client.hpp"

namespace boost::asio {
class thread_pool;
}

namespace kelvo::core {
class Store;
struct VodDetail;
} // namespace kelvo::core

namespace kelvo::server {

// A reply body as written, kept by the search, category and live caches: a hit costs a copy
// of bytes.
struct CachedBody {
    std::string json;
};

// Values kept in the caches, defined with the handlers that fill them. The caches hold them
// behind shared pointers to immutable values: a reader's copy costs one reference count.
struct CachedSection; // home feed: one section's result with its wall-clock expiry
struct HomeSnapshot;  // home feed: the last complete home reply
struct LiveGathering; // live channels: the gathering in flight, which later requests await

// One collection site's category list: (type id, type name) pairs in the site's order.
using SourceClasses = std::vector<std::pair<std::string, std::string>>;

// A value behind a plain lock of its own, held only while `fn` runs (never across a wait).
template <class T> class Guarded {
  public:
    template <class Fn> decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

inline constexpr auto kUnreachableLifetime = std::chrono::seconds(180);

struct ServerState {
    ServerState(std::shared_ptr<core::Store> store, std::string mode, boost::asio::thread_pool& blocking);
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;
    ~ServerState();

    std::shared_ptr<core::Store> store;
    std::string mode; // as given at start ("desktop" from the shell)
    CacheClock clock; // monotonic; every cache and the uptime read it
    CacheClock::time_point started_at;

    core::HttpClient http;          // the shared client
    core::HttpClient cms_http;      // a second handle of the same shared client
    core::HttpClient transfer_http; // no overall limit: the stream proxy and installer download

    // The factor of every time limit of search, person lookup and category browsing: 1 in the
    // program; a test lowers it before its requests. Each request reads it once at its start.
    std::atomic<double> time_scale{1.0};
    TimeScale time_limits() const { return TimeScale{time_scale.load(std::memory_order_relaxed)}; }

    // Cached replies are shared, never copied: a value is immutable once cached (a reply's written
    // bytes or a const record), so a hit hands out the same value to every reader, and a purge or a
    // newer insert cannot change what a reader already holds.
    TtlCache<std::shared_ptr<const CachedBody>> search_cache{clock};
    TtlCache<std::shared_ptr<const core::VodDetail>> detail_cache{clock};
    TtlCache<std::shared_ptr<const CachedBody>> live_cache{clock};
    // One gathering of the live channels at a time: a request that finds one in flight awaits its
    // reply instead of fetching and holding every playlist again.
    Guarded<std::shared_ptr<LiveGathering>> live_gathering;
    TtlCache<SourceClasses> class_cache{clock};
    TtlCache<std::shared_ptr<const CachedBody>> category_cache{clock};
    TtlCache<bool> unreachable_sources{clock};

    Guarded<std::unordered_map<std::string, std::shared_ptr<const CachedSection>>> home_sections;
    Guarded<std::shared_ptr<const HomeSnapshot>> home_snapshot;
    AsyncLock home_refresh;

    // Blocking work (file writes, folder walks, starting processes) goes here, never on a
    // worker thread; see run_blocking in server/src/state/blocking.hpp.
    boost::asio::thread_pool& blocking;
};

// Builds the state: the store opened on config.data_dir (its files read or created), the shared
// client with its two handles, the transfer client; caches empty. Never fails.
std::shared_ptr<ServerState> build_server_state(const ServerConfig& config, std::string mode,
                                                boost::asio::thread_pool& blocking);

// Flags a collection site as failed for 180 s; search and category pass it over meanwhile.
void mark_unreachable(ServerState& state, std::string source_id);
bool is_unreachable(ServerState& state, std::string_view source_id);

// The clearing rules when the user's data changes, each cache under its own lock in turn.
// Saving the source list: all six caches and home_sections; home_snapshot emptied; a live
// gathering in flight is let go (see live_gathering).
void clear_caches_after_sources_saved(ServerState& state);
// Importing a backup: search, detail, live (and its gathering) and home_sections; home_snapshot
// emptied. The class
// lists, category pages and unreachable marks run out by their lifetimes.
void clear_caches_after_import(ServerState& state);

} // namespace kelvo::server
