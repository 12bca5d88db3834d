// The home feed behind GET /api/home: per-section cache with lifetimes, forced refreshes,
// outdated copies when a refresh fails, and the collection-site fallback.
#pragma once

#include "kelvo/core/feed.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

struct ServerState;

// One section in `home_sections`, with wall-clock milliseconds since 1970.
struct CachedSection {
    core::FeedSection section;
    std::uint64_t synced_at = 0;
    std::uint64_t expires_at = 0;
};

// The fallback sections built from the collection sites when no section could be served
// (never empty), valid until `expires_at`; kept in `home_snapshot`.
struct HomeSnapshot {
    std::vector<core::FeedSection> sections;
    std::uint64_t synced_at = 0;
    std::uint64_t expires_at = 0;
};

inline constexpr std::uint64_t kHotSectionLifetimeMs = 60'000; // hot-movie, hot-tv
inline constexpr std::uint64_t kSectionLifetimeMs = 300'000;   // the other eight
inline constexpr std::uint64_t kFallbackLifetimeMs = 30'000;
inline constexpr std::uint64_t kEmptyReplyLifetimeMs = 15'000;

// What a query asks for: `section` (one id, else all ten in table order) and `refresh`
// ("1", "true", "all": everything requested; "hot": the requested hot sections).
struct HomeRequest {
    std::vector<std::string> ids;
    bool refresh_all = false;
    bool refresh_hot = false;
};
HomeRequest read_home_request(const QueryMap& query);

// The whole reply (always 200, compact JSON, Cache-Control "no-store"). Rating-site and
// collection-site failures only reach the log. Safe to run from several threads at once.
boost::asio::awaitable<Response> home_feed(ServerState& state, QueryMap query);

} // namespace kelvo::server
