// GET /api/live/channels: the channels of every enabled live source, kept 300 s in live_cache
// unless `refresh` asks for a new gathering.
#include <kelvo/core/live.hpp>
#include <kelvo/core/store.hpp>
#include <kelvo/server/handlers.hpp>
#include <kelvo/server/handlers/reply_bodies.hpp>
#include <kelvo/server/reply.hpp>
#include <kelvo/server/server_state.hpp>

#include "search/deadline.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace kelvo::server {
namespace {

constexpr auto kLiveLifetime = std::chrono::seconds(300);
constexpr const char* kLiveKey = "live";

using SourceChannels = std::pair<std::vector<core::LiveChannel>, core::LiveSourceStatus>;

} // namespace

asio::awaitable<Response> live_channels_handler(ServerState& state, Request& request) {
    auto query = read_query(request);
    if (!query) co_return std::move(query).error();
    auto refresh_it = query->find("refresh");
    const bool refresh = refresh_it != query->end() && (refresh_it->second == "1" || refresh_it->second == "true");

    if (!refresh) {
        if (auto cached = state.live_cache.get_fresh(kLiveKey); cached && *cached)
            co_return raw_json_reply(200, (*cached)->json);
    }

    const auto sources = state.store->sources_snapshot();
    std::vector<asio::awaitable<SourceChannels>> fetches;
    for (const auto& s : sources.live) {
        if (s.enabled) fetches.push_back(core::fetch_live_source(state.http, s.id, s.name, s.url));
    }
    auto fetched = co_await gather(std::move(fetches));

    core::LiveChannelList list;
    for (auto& [channels, status] : fetched) {
        std::move(channels.begin(), channels.end(), std::back_inserter(list.channels));
        list.sources.push_back(std::move(status));
    }
    fetched.clear();
    // Only a gathering with at least one good source is kept: after a total failure the
    // next request tries again.
    const bool any_ok = std::any_of(list.sources.begin(), list.sources.end(), [](const auto& s) { return s.ok; });
    auto reply = value_reply(200, list);
    list = {};
    if (any_ok && reply.status == 200)
        state.live_cache.insert_fresh(kLiveKey, std::make_shared<const CachedBody>(CachedBody{reply.body}), kLiveLifetime);
    co_return reply;
}

} // namespace kelvo::server
